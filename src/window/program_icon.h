#pragma once

class QIcon;

namespace sorafuda {

// The program's own icon, as the package installs it under the program's app
// id: from the icon theme, which finds it where XDG_DATA_DIRS says the system
// keeps its icons and lets a theme of the user's draw it its own way; failing
// that, the files installed under the prefix the program was built for.
QIcon program_icon();

}  // namespace sorafuda
