// Every Qt Gui header includes this one first. This copy is found before Qt's own by the
// libraries built from folders other than app/ (CMakeLists.txt), so a Gui or widget include
// there stops the build.
#error "Qt Gui is used only in app/: the core, site/ and collect/ run without a display"
