// Writes the pages' typed bindings (web/src/native/bindings.ts) from the native command contract, or
// checks that the committed file is what the contract gives now.
//
//   gen_bindings --out web/src/native/bindings.ts
//   gen_bindings --check web/src/native/bindings.ts

#include "contract/typescript.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: gen_bindings --out FILE | --check FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    std::string mode = argv[1];
    std::string path = argv[2];
    std::string text = contract::typescript_bindings(contract::app_contract());

    if (mode == "--out") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "gen_bindings: cannot write %s\n", path.c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "--check") {
        std::ifstream in(path, std::ios::binary);
        std::stringstream committed;
        committed << in.rdbuf();
        if (!in || committed.str() != text) {
            std::fprintf(stderr,
                "%s is not what the command contract gives now.\n"
                "Write it again with `cmake --build <build folder> --target bindings` and commit it.\n",
                path.c_str());
            return 1;
        }
        std::printf("%s matches the command contract\n", path.c_str());
        return 0;
    }
    return usage();
}
