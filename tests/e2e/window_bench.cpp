// How long the real updater's window takes to answer WM_NULL while the database keeps it
// waiting: four model rows locked by another session, and a server that stops answering after
// the open. Each run drives the x86_64 executable under Wine through a relay, probing the window
// every 50 ms from its appearance to its exit; the counters give the worst answer and how many
// probes were sent and went unanswered.
//   scripts/firebird-server start && E2E_DISPLAY=:97 build/native/tests/e2e/window_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tests/db/FirebirdTest.h"
#include "tests/e2e/harness.h"
#include "tests/support/TcpRelay.h"

namespace {

using namespace e2e;

// One run of the updater in a fresh directory; hold is called once the catalogue is in place
// and returns what keeps the database busy until the run has ended.
void ProbeRun(
    benchmark::State& state, const std::string& name,
    const std::function<std::shared_ptr<void>(const Database&, testsupport::TcpRelay&)>& hold) {
  static bool prepared = false;
  if (!prepared) {
    PreparePrefix();
    prepared = true;
  }
  if (!ServerAnswers()) {
    state.SkipWithError(
        ("no Firebird server on 127.0.0.1:" + std::to_string(ServerPort())).c_str());
    return;
  }
  for (auto _ : state) {
    const std::string base = Paths::Runs() + "/bench-" + name;
    RemoveTree(base);
    MakeDirs(base + "/db");
    testsupport::TcpRelay relay(ServerPort());
    Database db;
    db.file = base + "/db/modelos.fdb";
    db.server = true;
    db.relayPort = relay.Port();
    AppDir app{base + "/app"};
    app.Populate(db);
    CreateCatalogue(db);
    app.WriteConnections(db);
    app.WriteDrivers();
    // A log of an earlier run would say the database is open before this one has opened it.
    std::remove(Paths::DefaultLog().c_str());
    const std::shared_ptr<void> busy = hold(db, relay);
    const Report r = Drive({"--probe", "50", "--args", "/SILENT", "--cwd", WinPath(app.dir)},
                           WinPath(app.Exe()), 200000);
    WaitForWine(60);
    const auto probes = r.All("probe", "1");
    if (probes.size() != 1 || r.ExitCode() < 0) {
      state.SkipWithError(("no probe or no exit:\n" + r.raw).c_str());
      return;
    }
    state.counters["worst_answer_ms"] = std::stod(probes[0].field(1)) / 1000.0;
    state.counters["answered"] = std::stod(probes[0].field(0));
    state.counters["unanswered"] = std::stod(probes[0].field(2));
    state.counters["exit_code"] = static_cast<double>(r.ExitCode());
  }
}

void BM_FourLockedRows(benchmark::State& state) {
  ProbeRun(state, "locked",
           [](const Database& db, testsupport::TcpRelay&) -> std::shared_ptr<void> {
             Isql(db,
                  "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP PLUS', 1);\n"
                  "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP', 2);\n"
                  "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP PLUS 671', 3);\n"
                  "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER ZIVUZ 4', 4);");
             return std::make_shared<dbtest::OtherSession>(
                 db.Connect(), std::vector<std::string>{"UPDATE MODELO SET CODIGO = CODIGO"});
           });
}

void BM_ServerSilentAfterTheOpen(benchmark::State& state) {
  ProbeRun(state, "silent",
           [](const Database&, testsupport::TcpRelay& relay) -> std::shared_ptr<void> {
             return std::make_shared<WhenFileHas>(
                 Paths::DefaultLog(), "Database opened: ", [&relay] { relay.Freeze(); });
           });
}

BENCHMARK(BM_FourLockedRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerSilentAfterTheOpen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
