// The main of the replay programs: every fuzz target is also built with the normal
// compiler and this main, which runs the target once on every file of the folders
// (or on the files) named on its command line, in name order. A crash or an abort
// in the target ends the program and fails its test; a folder that does not exist,
// or no input at all, fails it too. Each input's name is printed before it runs, so
// the last name printed is the input that failed.
//
//   fuzz_osc_input_replay fuzz/corpus/osc_input

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int* argc, char*** argv);

namespace
{
bool readFile (const std::filesystem::path& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream in (path, std::ios::binary);

    if (! in)
        return false;

    bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    return ! in.bad();
}
} // namespace

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    std::vector<std::filesystem::path> inputs;

    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path named (argv[i]);
        std::error_code error;

        if (std::filesystem::is_directory (named, error))
        {
            std::vector<std::filesystem::path> files;

            for (const auto& entry : std::filesystem::recursive_directory_iterator (named, error))
                if (entry.is_regular_file())
                    files.push_back (entry.path());

            std::sort (files.begin(), files.end());
            inputs.insert (inputs.end(), files.begin(), files.end());
        }
        else if (std::filesystem::is_regular_file (named, error))
        {
            inputs.push_back (named);
        }
        else
        {
            std::fprintf (stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }

    if (inputs.empty())
    {
        std::fprintf (stderr, "replay: no inputs\n");
        return 2;
    }

    std::vector<std::uint8_t> bytes;

    for (const auto& path : inputs)
    {
        if (! readFile (path, bytes))
        {
            std::fprintf (stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }

        std::printf ("replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
        std::fflush (stdout);

        // A copy of exactly the input's size, as libFuzzer hands it over: a read past
        // its end is a read past an allocation.
        const auto copy = std::make_unique<std::uint8_t[]> (std::max<std::size_t> (bytes.size(), 1));
        std::copy (bytes.begin(), bytes.end(), copy.get());
        LLVMFuzzerTestOneInput (copy.get(), bytes.size());
    }

    std::printf ("replay: %zu inputs ran\n", inputs.size());
    return 0;
}
