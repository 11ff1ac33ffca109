// Runs a fuzz target's entry point over every file of its corpus folder, in name order, as the
// normal test run's replay: a crash or a sanitizer report ends the program with a failure.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The input in a buffer of exactly its size, so that a read past its end is caught.
void Replay(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    const std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), input.get());
    LLVMFuzzerTestOneInput(input.get(), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::vector<fs::path> files = CorpusFiles(argv[1]);
    if (files.empty()) {
        std::fprintf(stderr, "no input in %s\n", argv[1]);
        return 1;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path& file : files) {
        // Named first, so that the input of a crash is known.
        std::printf("%s\n", file.filename().c_str());
        std::fflush(stdout);
        Replay(file);
    }
    std::printf("%zu inputs replayed from %s\n", files.size(), argv[1]);
    return 0;
}
