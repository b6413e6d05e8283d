// The windows' fixed texts, byte for byte (compiled to code page 1252). Blanks are part of them.
#pragma once
#include <string>

#include "base/Unicode.h"

namespace ui {

// Every text a window shows goes through here: code page 1252 to the W functions, so that it
// reads right whatever the PC's own code page.
inline std::wstring Shown(const std::string& text) { return base::unicode::FromCp1252(text); }

inline constexpr const char kFormCaption[] = "Dovar Brelomix - Dizozu Topdata";
inline constexpr const char kBannerCaption[] = "Instalando Dizozu Topdata, aguarde...";
inline constexpr const char kLabelInitial[] = ".";
inline constexpr const char kStatusUpdating[] = "Atualizando, aguarde...";
inline constexpr const char kStatusDone[] = "Atualização concluída com êxito !!!";

inline constexpr const char kCompletionCaption[] = "Dovar Brelomix";

// Errors of the window layer, shown by the default error report before the program ends.
inline constexpr const char kErrorWindowClass[] = "Error creating window class";
inline constexpr const char kErrorWindow[] = "Error creating window";
inline constexpr const char kErrorFont[] = "Error creating font";
inline constexpr const char kErrorTimer[] = "Not enough timers available";

}  // namespace ui
