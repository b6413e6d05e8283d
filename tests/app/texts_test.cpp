// The fixed texts a user sees (the completion report's lines among them), and the stale copies'
// name, against their bytes as written here in code page 1252, blanks included: a text that loses a
// blank or a letter fails here, even where other tests compare what the program shows with the
// program's own constant.
#include <gtest/gtest.h>

#include <string>

#include "app/FixedTexts.h"
#include "proc/TerminateProcesses.h"
#include "ui/WindowTexts.h"

namespace {

TEST(FixedTexts, AreTheseBytesExactly) {
  struct Case {
    const char* what;
    const char* text;
    // code page 1252: \xC3 Ã, \xC7 Ç, \xE1 á, \xE3 ã, \xE7 ç, \xEA ê, \xED í, \xF3 ó, \xF4 ô
    const char* bytes;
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
      {"report: not completed", app::kCompletionFailed,
       "Atualiza\xE7\xE3o N\xC3O Conclu\xED"
       "da !"},
      {"report: model not stored", app::kModelNotStoredPrefix, "Modelo n\xE3o gravado: "},
      {"report: model not confirmed", app::kModelNotConfirmedPrefix, "Modelo n\xE3o confirmado: "},
      {"report: no framework", app::kSdkNoFramework,
       "Registro do SDK n\xE3o executado: .NET Framework n\xE3o encontrado"},
      {"report: no assembly", app::kSdkNoAssembly,
       "Registro do SDK n\xE3o executado: SDK_Inner_REP.dll n\xE3o encontrado"},
      {"report: path not supported", app::kSdkPathUnsupported,
       "Registro do SDK n\xE3o executado: caminho n\xE3o suportado"},
      {"report: RegAsm.exe failed", app::kSdkFailedPrefix,
       "Registro do SDK falhou: RegAsm.exe terminou com c\xF3"
       "digo "},
      {"report: script not started", app::kSdkNotStarted,
       "Registro do SDK n\xE3o executado: o script n\xE3o p\xF4"
       "de ser iniciado"},
      {"report: script not ended", app::kSdkNotConfirmed,
       "Registro do SDK n\xE3o confirmado: o script n\xE3o terminou em 120 segundos"},
      {"report: window closed", app::kSdkNotRunClosed,
       "Registro do SDK n\xE3o executado: a janela foi fechada"},
      {"session held", app::kSessionHeld,
       "Atualizando Dovar Brelomix: aguarde o fim da atualiza\xE7\xE3o."},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.text), std::string(c.bytes)) << c.what;
}

}  // namespace
