// The writer of the kill test: records runs of 500 files into the history at argv[1] for ever,
// printing how many it committed, until it is killed.

#include "history/RunStore.h"
#include "testsupport/LinkIdOf.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

// Opens the run store at the path given as the only argument, then loops without end, each pass
// recording one completed run of 500 files and printing the running count. It exits with 2 on a
// wrong argument count, and with 1 when opening or recording fails, printing the store's message
// on stderr. A count is printed only after Record reports success, and stdout is flushed each
// time, so a reader in another process sees each committed count at once. Pass i has Started and
// Ended at 46000+i, gives every file the local name "<i>.htm", a Sha256 of 32 copies of byte f,
// and Size f.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    tarnwick::RunStore store;
    if (const tarnwick::RunStore::Opening opened = store.Open(argv[1]); !opened.Usable()) {
        std::fprintf(stderr, "%s\n", opened.Message.c_str());
        return 1;
    }
    for (int i = 0;; ++i) {
        tarnwick::RunRecord run{.Link = "http://one.test/",
            .Title = "one",
            .Started = 46000.0 + i,
            .Ended = 46000.0 + i,
            .Outcome = "completed",
            .Completed = true,
            .Files = 500,
            .LinkId = tarnwick::test::LinkIdOf("http://one.test/")};
        std::vector<tarnwick::StoredFile> files(500);
        for (int f = 0; f < 500; ++f)
            files[static_cast<std::size_t>(f)] = {.Url = "http://one.test/" + std::to_string(f),
                .LocalName = std::to_string(i) + ".htm",
                .Sha256 = std::string(32, static_cast<char>(f)),
                .Size = f};
        if (const tarnwick::StoreResult recorded = store.Record(run, files); !recorded.Ok()) {
            std::fprintf(stderr, "%s\n", recorded.Reason.c_str());
            return 1;
        }
        std::printf("%d\n", i + 1);
        std::fflush(stdout);
    }
}
