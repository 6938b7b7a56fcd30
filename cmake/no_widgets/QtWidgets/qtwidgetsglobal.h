// Every Qt Widgets header includes this one first. This copy is found before Qt's own by the
// libraries built from folders other than app/ (CMakeLists.txt), so a widget include there
// stops the build.
#error "Qt Widgets are used only in app/: the core, site/ and collect/ run without a window"
