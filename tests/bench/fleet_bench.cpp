// Many PCs run the catalogue stage at once against one server, as a roll-out at 8:00 does, beside
// the floor that the server and its disk set: the same number of PCs served one after another on
// one attachment. Each PC of a wave is a thread with its own attachment, opened from the same two
// files; all of them start the stage together. Each row runs on a MODELO without the four models
// and on one that already holds them (the package run again). After each round the table is read
// and every PC's report is held against it; the database itself counts the commits that wrote
// MODELO.
//
//   scripts/firebird-server start && build/native/tests/bench/fleet_bench [ROUNDS] [PCS...]
//
// Defaults: 3 rounds of 1, 8, 32 and 128 PCs. Columns: stage runs, commits that wrote MODELO per
// PC, rows over one per model found after the rounds, reports that disagree with the table (a
// model reported stored that is not exactly one right row, or reported not stored that is), models
// not stored, stage times, PCs served per second (PCs of a round over the time from the start to
// the last PC's end, averaged over the rounds) and that figure over the floor's of the same row.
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
  std::size_t runs = 0, duplicates = 0, disagreeing = 0, notStored = 0;
  long long commits = 0;
  std::vector<double> stageMs;
  double pcsPerSecond = 0;                     // summed over the rounds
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

// MODELO as a round starts: without the four models, or holding each once, right.
void SetTable(const std::string& dbName, bool inPlace) {
  std::vector<std::string> statements = {"DELETE FROM MODELO WHERE EQUIP IN (" + ModelList() + ")"};
  if (inPlace)
    for (const db::Model& m : db::kModels)
      statements.push_back(std::string("INSERT INTO MODELO VALUES ('") + m.equip + "', " +
                           std::to_string(m.codigo) + ")");
  dbtest::Exec(dbName, statements);
}

// Holds every PC's report against the table as it is now.
void Judge(const std::string& dbName, const std::vector<db::CatalogueOutcome>& outcomes, Row& row) {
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

// All the PCs at once, each on its own attachment.
void Wave(const std::string& dir, const std::string& dbName, std::size_t pcs, Row& row) {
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
  Judge(dbName, outcomes, row);
}

// The same PCs one after another on one attachment: no PC ever waits for another.
void OneByOne(const std::string& dir, const std::string& dbName, std::size_t pcs, Row& row) {
  const auto conn = dbtest::OpenLikeDataModule(dir);
  db::TSQLQuery query;
  query.SQLConnection = conn;
  std::vector<db::CatalogueOutcome> outcomes;
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < pcs; ++i) {
    const Clock::time_point go = Clock::now();
    outcomes.push_back(db::UpdateModelCatalogue(query));
    row.stageMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - go).count());
  }
  row.pcsPerSecond +=
      static_cast<double>(pcs) / std::chrono::duration<double>(Clock::now() - start).count();
  row.runs += pcs;
  Judge(dbName, outcomes, row);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void Print(std::size_t pcs, bool inPlace, bool wave, const Row& row, int rounds, double floor) {
  const double perSecond = row.pcsPerSecond / rounds;
  std::printf("%5zu %-8s %-10s %6zu %7.2f %10zu %11zu %10zu %8.0f %8.0f %8.0f %7.1f %6.2f\n", pcs,
              inPlace ? "in place" : "empty", wave ? "at once" : "one by one", row.runs,
              static_cast<double>(row.commits) / static_cast<double>(row.runs), row.duplicates,
              row.disagreeing, row.notStored, Percentile(row.stageMs, 0.50),
              Percentile(row.stageMs, 0.99), Percentile(row.stageMs, 1.0), perSecond,
              perSecond / floor);
  for (const auto& [detail, count] : row.details)
    std::printf("      %zu x not stored: %s\n", count, detail.c_str());
  std::fflush(stdout);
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
  std::vector<std::string> setup = {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER)",
                                    "INSERT INTO MODELO VALUES ('HENRY PRISMA', 27)"};
  for (const std::string& s : dbtest::CountCatalogueCommits()) setup.push_back(s);
  dbtest::CreateDatabase(dbName, setup);
  dbtest::WriteFile(dir.Path() + db::kConnectionsIni,
                    dbtest::ConnectionsIni(dbName, dbtest::SysdbaPassword()));
  dbtest::WriteFile(dir.Path() + db::kDriversIni, dbtest::DriversIni());

  std::printf("%d rounds a row, server on 127.0.0.1:%d, %u cores\n", rounds, dbtest::ServerPort(),
              std::thread::hardware_concurrency());
  std::printf("%5s %-8s %-10s %6s %7s %10s %11s %10s %8s %8s %8s %7s %6s\n", "PCs", "MODELO",
              "served", "runs", "commits", "duplicates", "disagreeing", "not stored", "p50 ms",
              "p99 ms", "max ms", "PCs/s", "floor");
  for (const std::size_t pcs : sizes)
    for (const bool inPlace : {false, true}) {
      double floor = 0;
      for (const bool wave : {false, true}) {
        Row row;
        for (int r = 0; r < rounds; ++r) {
          SetTable(dbName, inPlace);
          const long long before = dbtest::CatalogueCommits(dbName);
          (wave ? Wave : OneByOne)(dir.Path(), dbName, pcs, row);
          row.commits += dbtest::CatalogueCommits(dbName) - before;
        }
        if (!wave) floor = row.pcsPerSecond / rounds;
        Print(pcs, inPlace, wave, row, rounds, floor);
      }
    }
  return 0;
}
