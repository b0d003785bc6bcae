// The entry point of the <library>_link_check programs (cmake/layers.cmake): they exist only to
// show that a library's objects link with the libraries it declares, and are never run.
int main() { return 0; }
