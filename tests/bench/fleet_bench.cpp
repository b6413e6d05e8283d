// Many PCs run the catalogue stage at once against one server, as a roll-out at 8:00 does. Each PC
// is a thread with its own attachment, opened from the same two files; all of them start the stage
// together, on a MODELO without the four models. After each round the table is read and every
// PC's report is held against it.
//
//   scripts/firebird-server start && build/native/tests/bench/fleet_bench [ROUNDS] [PCS...]
//
// Defaults: 3 rounds of 1, 8, 32 and 128 PCs. One row per number of PCs: stage runs, rows over one
// per model found after the rounds, reports that disagree with the table (a model reported stored
// that is not exactly one right row, or reported not stored that is), stage times, and PCs served
// per second (PCs of a round over the time from the start to the last PC's end).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/Catalogue.h"
#include "db/ConnectionConfig.h"
#include "tests/db/FirebirdTest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every PC waits here until all are attached, then all go at once.
class StartLine {
 public:
  explicit StartLine(std::size_t count) : left_(count) {}
  Clock::time_point Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--left_ == 0) {
      start_ = Clock::now();
      cv_.notify_all();
    } else {
      cv_.wait(lock, [&] { return left_ == 0; });
    }
    return start_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t left_;
  Clock::time_point start_;
};

struct Row {
  std::size_t pcs = 0, runs = 0, duplicates = 0, disagreeing = 0, notStored = 0;
  std::vector<double> stageMs;
  double pcsPerSecond = 0;
  std::map<std::string, std::size_t> details;  // why models were not stored, and how often
};

std::string ModelList() {
  std::string list;
  for (const db::Model& m : db::kModels)
    list += std::string(list.empty() ? "'" : ", '") + m.equip + "'";
  return list;
}

// Rows under each model's name, by code, as the table holds them now.
std::map<std::string, std::vector<std::string>> RowsByModel(const std::string& dbName) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& row : dbtest::Texts(
           dbName, "SELECT EQUIP || '|' || COALESCE(CODIGO, -1) FROM MODELO WHERE EQUIP IN (" +
                       ModelList() + ")")) {
    const auto bar = row.rfind('|');
    out[row.substr(0, bar)].push_back(row.substr(bar + 1));
  }
  return out;
}

void RunRound(const std::string& dir, const std::string& dbName, std::size_t pcs, Row& row) {
  dbtest::Exec(dbName, {"DELETE FROM MODELO WHERE EQUIP IN (" + ModelList() + ")"});
  std::vector<std::shared_ptr<db::TSQLConnection>> conns;
  for (std::size_t i = 0; i < pcs; ++i) conns.push_back(dbtest::OpenLikeDataModule(dir));
  StartLine line(pcs);
  std::vector<db::CatalogueOutcome> outcomes(pcs);
  std::vector<Clock::time_point> ends(pcs);
  std::vector<double> ms(pcs);
  std::vector<std::thread> threads;
  Clock::time_point start;
  for (std::size_t i = 0; i < pcs; ++i)
    threads.emplace_back([&, i] {
      db::TSQLQuery query;
      query.SQLConnection = conns[i];
      const Clock::time_point go = line.Wait();
      if (i == 0) start = go;
      outcomes[i] = db::UpdateModelCatalogue(query);
      ends[i] = Clock::now();
      ms[i] = std::chrono::duration<double, std::milli>(ends[i] - go).count();
    });
  for (auto& t : threads) t.join();
  const Clock::time_point last = *std::max_element(ends.begin(), ends.end());
  row.pcsPerSecond +=
      static_cast<double>(pcs) / std::chrono::duration<double>(last - start).count();
  row.stageMs.insert(row.stageMs.end(), ms.begin(), ms.end());
  row.runs += pcs;

  const auto table = RowsByModel(dbName);
  std::map<std::string, bool> right;
  for (const db::Model& m : db::kModels) {
    const auto it = table.find(m.equip);
    const std::size_t n = it == table.end() ? 0 : it->second.size();
    if (n > 1) row.duplicates += n - 1;
    right[m.equip] = n == 1 && it->second[0] == std::to_string(m.codigo);
  }
  for (const db::CatalogueOutcome& outcome : outcomes)
    for (const db::ModelOutcome& o : outcome) {
      if (!o.Stored()) {
        ++row.notStored;
        ++row.details[o.detail + (right[o.model.equip] ? " (table right)" : " (table wrong)")];
      }
      if (o.status == db::ModelStatus::Stored && !right[o.model.equip]) ++row.disagreeing;
      if (o.status == db::ModelStatus::NotStored && right[o.model.equip]) ++row.disagreeing;
    }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i)
    sizes.push_back(static_cast<std::size_t>(std::max(1, std::atoi(argv[i]))));
  if (sizes.empty()) sizes = {1, 8, 32, 128};
  if (!dbtest::ServerAnswers(dbtest::ServerPort())) {
    std::fprintf(stderr, "no Firebird server on 127.0.0.1:%d; run scripts/firebird-server start\n",
                 dbtest::ServerPort());
    return 2;
  }
  dbtest::TempDir dir;
  const std::string dbName = dbtest::DatabaseName(dbtest::Access::Server, dir.Path() + "fleet.fdb");
  dbtest::CreateDatabase(dbName, {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER)",
                                  "INSERT INTO MODELO VALUES ('HENRY PRISMA', 27)"});
  dbtest::WriteFile(dir.Path() + db::kConnectionsIni,
                    dbtest::ConnectionsIni(dbName, dbtest::SysdbaPassword()));
  dbtest::WriteFile(dir.Path() + db::kDriversIni, dbtest::DriversIni());

  std::printf("%d rounds a row, server on 127.0.0.1:%d, %u cores\n", rounds, dbtest::ServerPort(),
              std::thread::hardware_concurrency());
  std::printf("%5s %6s %10s %11s %10s %8s %8s %8s %7s\n", "PCs", "runs", "duplicates",
              "disagreeing", "not stored", "p50 ms", "p99 ms", "max ms", "PCs/s");
  for (const std::size_t pcs : sizes) {
    Row row;
    row.pcs = pcs;
    for (int r = 0; r < rounds; ++r) RunRound(dir.Path(), dbName, pcs, row);
    std::printf("%5zu %6zu %10zu %11zu %10zu %8.0f %8.0f %8.0f %7.1f\n", row.pcs, row.runs,
                row.duplicates, row.disagreeing, row.notStored, Percentile(row.stageMs, 0.50),
                Percentile(row.stageMs, 0.99), Percentile(row.stageMs, 1.0),
                row.pcsPerSecond / rounds);
    for (const auto& [detail, count] : row.details)
      std::printf("      %zu x not stored: %s\n", count, detail.c_str());
    std::fflush(stdout);
  }
  return 0;
}
