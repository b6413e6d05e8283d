// The program's fixed texts, byte for byte (compiled to code page 1252). Blanks are part of them.
#pragma once

namespace app {

inline constexpr const char kAppTitle[] = "Atualiza Dovar Brelomix";
inline constexpr const char kAlreadyRunning[] =
    "   ***ATENÇÃO***   Dovar Brelomix já está em Execução !!!";
inline constexpr const char kDatabaseNotFound[] =
    "       ERRO - Banco de Dados NÃO LOCALIZADO !   ";

inline constexpr const char kCompletionOk[] = "Atualização Concluída com êxito    ";
inline constexpr const char kCompletionFailed[] = "Atualização NÃO Concluída !";

// The run log, in the user's temporary directory unless /LOG names another file.
inline constexpr const char kLogFileName[] = "Zivuz_Brelomix_Pacote_Topdata.log";

inline constexpr const char kMutexName[] = "OneCopyMutex";

// What the system shows (Vista onwards) for a session whose end waits for the update.
inline constexpr const char kSessionHeld[] =
    "Atualizando Dovar Brelomix: aguarde o fim da atualização.";

// Problem lines of the completion report.
inline constexpr const char kModelNotStoredPrefix[] = "Modelo não gravado: ";
inline constexpr const char kModelNotConfirmedPrefix[] = "Modelo não confirmado: ";
inline constexpr const char kSdkNoFramework[] =
    "Registro do SDK não executado: .NET Framework não encontrado";
inline constexpr const char kSdkNoAssembly[] =
    "Registro do SDK não executado: SDK_Inner_REP.dll não encontrado";
inline constexpr const char kSdkPathUnsupported[] =
    "Registro do SDK não executado: caminho não suportado";
// Followed by the exit code in decimal.
inline constexpr const char kSdkFailedPrefix[] =
    "Registro do SDK falhou: RegAsm.exe terminou com código ";
inline constexpr const char kSdkNotStarted[] =
    "Registro do SDK não executado: o script não pôde ser iniciado";
inline constexpr const char kSdkNotConfirmed[] =
    "Registro do SDK não confirmado: o script não terminou em 120 segundos";
// The window was closed during the catalogue stage: the run ended before the script stage.
inline constexpr const char kSdkNotRunClosed[] =
    "Registro do SDK não executado: a janela foi fechada";

}  // namespace app
