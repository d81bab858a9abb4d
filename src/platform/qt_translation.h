#pragma once

// Qt's own texts (standard buttons, the file panels, the folder chooser) in Korean, like the rest
// of the interface, whatever language the user's session asks for.
namespace platform {

// Installs Qt's Korean translation into the application once per process; later calls only report.
// False when the translation file is missing (the package that carries it is not installed): Qt's
// texts then stay English, nothing else changes.
bool installQtKorean();

}  // namespace platform
