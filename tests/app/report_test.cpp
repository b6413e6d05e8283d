#include <gtest/gtest.h>

#include "app/Completion.h"
#include "app/FixedTexts.h"

namespace {

TEST(ErrorReportText, FullStopOnlyAfterCharactersThatSortAfterIt) {
  // A full stop is added when the last character's code is above that of "." (0x2E): "/" is 0x2F
  // and gets one, "-" is 0x2D and does not. The \xE9 row needs an unsigned comparison, because as
  // a signed char it is -23 and would sort before the stop. Empty text stays empty.
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Cannot create file \"C:\\x\\registraTOPDATA.bat\". Acesso negado",
       "Cannot create file \"C:\\x\\registraTOPDATA.bat\". Acesso negado."},
      {"already ends.", "already ends."},
      {"ends with a bang!", "ends with a bang!"},
      {"ends with a blank ", "ends with a blank "},
      {"ends with a comma,", "ends with a comma,"},
      {"ends with a dash-", "ends with a dash-"},
      {"ends with a slash/", "ends with a slash/."},
      {"ends with a digit 5", "ends with a digit 5."},
      {"ends with a colon:", "ends with a colon:."},
      {"ends with an accent \xE9", "ends with an accent \xE9."},  // é in code page 1252
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::ErrorReportText(c.message), c.shown) << c.message;
}

TEST(CompletionFailedText, OneLinePerProblemAfterCrLf) {
  // With no problems the heading stands alone, without a trailing line break.
  EXPECT_EQ(app::CompletionFailedText({}), app::kCompletionFailed);
  EXPECT_EQ(app::CompletionFailedText(
                {"Modelo não gravado: TOPDATA INNER REP (27)", app::kSdkNoFramework}),
            std::string("Atualização NÃO Concluída !\r\n"
                        "Modelo não gravado: TOPDATA INNER REP (27)\r\n"
                        "Registro do SDK não executado: .NET Framework não encontrado"));
}

TEST(DefaultApplicationTitle, FileNameUpToFirstDotWithLaterLettersLowered) {
  // The name starts after the last separator or drive colon, so the dot in "D:\a.b\" does not cut
  // it; it ends at its first dot, so "UPDATER.V2.EXE" gives "Updater". The first character is kept
  // as it is and the rest are lowered by code page 1252, where \xC7 becomes \xE7.
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"C:\\ZIVUZ BRELOMIX\\Zivuz_Brelomix_Pacote_Topdata.exe", "Zivuz_brelomix_pacote_topdata"},
      {"C:\\x\\Zivuz_Brelomix_Pacote_Topdata.tmp", "Zivuz_brelomix_pacote_topdata"},
      {"D:\\a.b\\UPDATER.V2.EXE", "Updater"},
      {"C:ROOT.EXE", "Root"},
      {"\\\\srv\\share\\\xC1GUA\xC7\xC3O.exe", "\xC1gua\xE7\xE3o"},  // ÁGUAÇÃO -> Águação
      {"NoExtension", "Noextension"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::DefaultApplicationTitle(c.path), c.title) << c.path;
}

}  // namespace
