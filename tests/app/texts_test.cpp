// The fixed texts a user sees, and the stale copies' name, against their bytes as written here in
// code page 1252, blanks included: a text that loses a blank or a letter fails here, even where
// other tests compare what the program shows with the program's own constant.
#include <gtest/gtest.h>

#include <string>

#include "app/Texts.h"
#include "proc/TerminateProcesses.h"
#include "ui/Texts.h"

namespace {

TEST(FixedTexts, AreTheseBytesExactly) {
  struct Case {
    const char* what;
    const char* text;
    const char* bytes;  // code page 1252: \xC3 Ã, \xC7 Ç, \xE1 á, \xE3 ã, \xE7 ç, \xEA ê
  };
  const Case cases[] = {
      {"refusal (3 blanks, then 3 after the asterisks)", app::kAlreadyRunning,
       "\x20\x20\x20***ATEN\xC7\xC3O***\x20\x20\x20"
       "Dovar Brelomix j\xE1 est\xE1 em Execu\xE7\xE3o "
       "!!!"},
      {"not found (7 blanks before, 3 after)", app::kDatabaseNotFound,
       "\x20\x20\x20\x20\x20\x20\x20"
       "ERRO - Banco de Dados N\xC3O LOCALIZADO !\x20\x20\x20"},
      {"completion (4 blanks after)", app::kCompletionOk,
       "Atualiza\xE7\xE3o Conclu\xED"
       "da com \xEAxito\x20\x20\x20\x20"},
      {"application title", app::kAppTitle, "Atualiza Dovar Brelomix"},
      {"form caption", ui::kFormCaption, "Dovar Brelomix - Dizozu Topdata"},
      {"banner", ui::kBannerCaption, "Instalando Dizozu Topdata, aguarde..."},
      {"label while updating", ui::kStatusUpdating, "Atualizando, aguarde..."},
      {"label when done", ui::kStatusDone,
       "Atualiza\xE7\xE3o conclu\xED"
       "da com \xEAxito !!!"},
      {"completion caption", ui::kCompletionCaption, "Dovar Brelomix"},
      {"stale copies' name", proc::kStaleExeName, "Zivuz_Brelomix_Pacote_Topdata.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.text), std::string(c.bytes)) << c.what;
}

}  // namespace
