// Loads a diff file the way the review window imports a patch
// and prints a summary in diffstat -s form, so a benchmark can time the
// whole process next to diffstat.
// Usage: reviews_diff_parse FILE

#include "reviews/application/review_service.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reviews_diff_parse FILE\n");
        return 2;
    }
    std::string text;
    if (reviews::application::ReadImportFile(argv[1], std::size_t{1} << 30, text) !=
        reviews::application::ImportRead::Ok) {
        std::fprintf(stderr, "could not read %s\n", argv[1]);
        return 1;
    }
    auto const files = reviews::application::ParseUnifiedDiff(text);
    std::size_t added = 0;
    std::size_t removed = 0;
    for (auto const& file : files)
        for (auto const& line : file.lines) {
            added += line.kind == '+';
            removed += line.kind == '-';
        }
    std::printf(" %zu files changed, %zu insertions(+), %zu deletions(-)\n", files.size(), added, removed);
    return 0;
}
