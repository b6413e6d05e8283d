// A server without savepoints, played by a client library that refuses the savepoint statements
// as such a server does (tests/support/nosavepoint) and passes the rest to the real client and
// the real server.
#include "tests/e2e/updater_run.h"

#include <string>
#include <vector>

namespace e2e {
namespace {

const char kNoSavepointsLine[] = "Catalogue stage: the server has no savepoints";

// The log's lines that tell the models, the report and the exit, without their time and process.
std::vector<std::string> OutcomeLines(const std::string& log) {
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  for (std::string::size_type end; (end = log.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    const std::string line = log.substr(at, end - at);
    const auto text = line.find("] ");
    if (text == std::string::npos) continue;
    const std::string rest = line.substr(text + 2);
    for (const char* start : {"Model ", "Report: ", "Exit code "})
      if (rest.rfind(start, 0) == 0) lines.push_back(rest);
  }
  return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ServerWithoutSavepoints : public CheckRun {
 protected:
  void SetUp() override {
    CheckRun::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(RequireServer());
    db_.server = true;
  }

  // The stand-in takes the client's place; the real client it forwards to goes beside it.
  void UseClientWithoutSavepoints() {
    CopyFile(app_.dir + "/" + app_.vendorLib, app_.dir + "/fbclient.dll");
    CopyFile(Paths::WinBin() + "/nosavepoint_client.dll", app_.dir + "/" + app_.vendorLib);
  }

  // From now on the server refuses to insert the model under that name with its new code.
  void RefuseInsertOf(const char* equip, int codigo) {
    Isql(db_,
         "CREATE EXCEPTION MODELO_RECUSADO 'modelo recusado';\n"
         "SET TERM ^ ;\n"
         "CREATE TRIGGER MODELO_BI FOR MODELO BEFORE INSERT AS\n"
         "BEGIN\n"
         "  IF (NEW.EQUIP = '" +
             std::string(equip) + "' AND NEW.CODIGO = " + std::to_string(codigo) +
             ") THEN EXCEPTION MODELO_RECUSADO;\n"
             "END^\n"
             "SET TERM ; ^");
  }

  // Another application directory and database for a second run in the same case.
  void StartAgainElsewhere(const std::string& name) {
    app_.dir = base_ + "/" + name;
    cwd_ = app_.dir;
    db_.file = base_ + "/db/" + name + ".fdb";
    std::remove(Paths::DefaultLog().c_str());
    std::remove(Paths::RegAsmLog().c_str());
  }
};

// The plain run completes as on any server: four models stored, exit 0, and the check finds the
// PC up to date. The log says once that the server has no savepoints, in its own words.
TEST_F(ServerWithoutSavepoints, UpdateCompletesAndTheCheckFindsItUpToDate) {
  Install();
  UseClientWithoutSavepoints();
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_EQ(Count(log, kNoSavepointsLine), 1u) << log;
  ExpectInOrder(log, {kNoSavepointsLine, "SQL error code = -104", "Token unknown", "SAVEPOINT",
                      "Model TOPDATA INNER REP PLUS (14): stored"});

  const Checked c = Check();
  EXPECT_EQ(c.code, 0) << c.report.raw;
  EXPECT_EQ(c.out, UpToDateLines());
}

// A trigger refuses one model's INSERT after its DELETE went through. The run ends as it does on
// a server with savepoints, line for line: that model's old row stays, the other three are
// stored, the report names it and the exit code is 1.
TEST_F(ServerWithoutSavepoints, RefusedInsertEndsAsWithSavepoints) {
  const Rows after = {{"HENRY PRISMA", 14},
                      {"TOPDATA INNER REP", 99},
                      {"TOPDATA INNER REP PLUS", 14},
                      {"TOPDATA INNER REP PLUS 671", 44},
                      {"TOPDATA INNER ZIVUZ 4", 45}};
  struct Ended {
    long code;
    std::vector<MessageBox> boxes;
    std::vector<std::string> lines;
  };
  std::vector<Ended> runs;
  for (const bool savepoints : {true, false}) {
    SCOPED_TRACE(savepoints ? "savepoints" : "no savepoints");
    if (!savepoints) StartAgainElsewhere("without");
    Install();
    RefuseInsertOf("TOPDATA INNER REP", 27);
    if (!savepoints) UseClientWithoutSavepoints();
    const Report& r = Run();

    EXPECT_EQ(r.ExitCode(), 1) << r.raw;
    EXPECT_EQ(Models(db_), after);
    const std::string log = ReadFile(Paths::DefaultLog());
    CopyFile(Paths::DefaultLog(), base_ + (savepoints ? "/with.log" : "/without.log"));
    EXPECT_EQ(Count(log, kNoSavepointsLine), savepoints ? 0u : 1u) << log;
    ExpectInOrder(
        log, {"Model TOPDATA INNER REP PLUS (14): stored",
              "Model TOPDATA INNER REP (27): not stored: code 99", "modelo recusado",
              "Model TOPDATA INNER REP PLUS 671 (44): stored",
              "Model TOPDATA INNER ZIVUZ 4 (45): stored",
              LoggedReport({std::string(app::kModelNotStoredPrefix) + "TOPDATA INNER REP (27)"}),
              "Exit code 1 (not completed)"});
    runs.push_back({r.ExitCode(), r.Boxes(), OutcomeLines(log)});
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].code, runs[0].code);
  ASSERT_EQ(runs[1].boxes.size(), 1u);
  ASSERT_EQ(runs[0].boxes.size(), 1u);
  EXPECT_EQ(runs[1].boxes[0].text, runs[0].boxes[0].text);
  EXPECT_EQ(runs[1].boxes[0].icon, runs[0].boxes[0].icon);
  EXPECT_EQ(runs[1].lines, runs[0].lines);
}

}  // namespace
}  // namespace e2e
