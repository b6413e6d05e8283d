// How long the catalogue stage takes on a real Firebird, once the connection is open.
//   scripts/firebird-server start && build/native/tests/db/db_catalogue_bench
#include <benchmark/benchmark.h>

#include "FirebirdTest.h"
#include "db/Catalogue.h"
#include "db/ConnectionConfig.h"

namespace {

// The library may call this several times to settle on an iteration count; each call builds its
// own database, so no run starts from another's rows.
void RunStage(benchmark::State& state, dbtest::Access access) {
  // Declared first so it is destroyed last, after the query and the connection.
  dbtest::TempDir dir;
  const std::string dbName = dbtest::DatabaseName(access, dir.Path() + "bench.fdb");
  dbtest::CreateDatabase(dbName, {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER)"});
  // Both files must exist before the connection opens, since it is set up from them.
  dbtest::WriteFile(dir.Path() + db::kConnectionsIni,
                    dbtest::ConnectionsIni(dbName, dbtest::SysdbaPassword()));
  dbtest::WriteFile(dir.Path() + db::kDriversIni, dbtest::DriversIni());
  auto conn = dbtest::OpenLikeDataModule(dir.Path());
  db::TSQLQuery query;
  query.SQLConnection = conn;
  // Only this loop is timed. The first pass finds MODELO empty; later ones replace the rows
  // already there.
  for (auto _ : state) {
    const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(query);
    // One model not stored marks the run as failed, so an incomplete stage gives no timing.
    for (const db::ModelOutcome& m : outcome)
      if (!m.Stored()) state.SkipWithError("a model was not stored");
    benchmark::DoNotOptimize(outcome);
  }
}

void BM_CatalogueServer(benchmark::State& state) { RunStage(state, dbtest::Access::Server); }
void BM_CatalogueEmbedded(benchmark::State& state) { RunStage(state, dbtest::Access::Embedded); }

BENCHMARK(BM_CatalogueServer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogueEmbedded)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
