// Stands in for the installed program: prints the VERSION file beside it and its arguments.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::ifstream in(self.parent_path() / "VERSION");
    std::stringstream version;
    version << in.rdbuf();
    std::cout << version.str();
    for (int i = 1; i < argc; ++i) std::cout << " " << argv[i];
    std::cout << "\n";
    return 0;
}
