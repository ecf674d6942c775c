/* Corpus replay: runs a fuzz entry over every file of the folders (or files)
 * named on the command line, so the seed corpus and every input that once
 * crashed are checked by the ordinary test build. Under libFuzzer this file
 * is left out and libFuzzer's own driver is used. */
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replayFile(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(),
                           bytes.size());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "missing corpus %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(info.st_mode)) {
            inputs += replayFile(argv[i]) ? 1 : 0;
            continue;
        }
        DIR *dir = opendir(argv[i]);
        if (dir == nullptr) return 1;
        while (struct dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (!replayFile(std::string(argv[i]) + "/" + entry->d_name)) {
                closedir(dir);
                return 1;
            }
            ++inputs;
        }
        closedir(dir);
    }
    std::printf("replayed %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
