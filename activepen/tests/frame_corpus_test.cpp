// Replays the frame corpus through the pen interface and compares a digest of
// each frame's output records with the digests recorded in
// data/frame_corpus_digests.txt: every record, bit for bit, except its time
// stamp. The blobs are stamped by a test clock that advances 16 ms per
// frame, so speeds and the smoothing that follows them are repeatable too.
// Session ids are numbered by first appearance within the case, so that the
// digests do not depend on the blobs other cases made in the same process.
//
// After a change that is meant to alter records, record the digests again:
//   activepen_frame_corpus_test --gtest_also_run_disabled_tests
//       --gtest_filter='*RecordDigests*'

#include "frame_corpus.h"
#include "record_digests.h"
#include "tracking_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corpus {
// Test names and failures show the case's name.
void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.name; }
} // namespace corpus

namespace {

using recorddigest::FrameDigest;
using recorddigest::IdNumbers;
using recorddigest::digestOf;
using recorddigest::hex;

constexpr std::int64_t kFrameIntervalMs = 16;

std::vector<FrameDigest> replay(corpus::Case& c)
{
    TestClock clock;
    APHandle pen = corpus::openPen(c);
    IdNumbers ids;
    std::vector<FrameDigest> digests;
    for (synthetic::Frame& frame : c.frames) {
        clock.advance(kFrameIntervalMs);
        int count = 0;
        const double* records = APConvert(pen, frame.data(), &count, 2);
        digests.push_back(digestOf(records, count, ids));
    }
    return digests;
}

class FrameCorpus : public testing::TestWithParam<corpus::Entry>
{
};

TEST_P(FrameCorpus, RecordsMatchTheRecordedDigests)
{
    const auto recorded = recorddigest::readDigests(FRAME_CORPUS_DIGESTS);
    const auto expected = recorded.find(GetParam().name);
    ASSERT_NE(expected, recorded.end()) << "no digests recorded for this case in " << FRAME_CORPUS_DIGESTS;

    corpus::Case c = corpus::build(GetParam());
    const std::vector<FrameDigest> actual = replay(c);
    ASSERT_EQ(actual.size(), expected->second.size()) << "frames in the case";
    int mismatches = 0;
    for (size_t f = 0; f < actual.size() && mismatches < 5; ++f) {
        const FrameDigest& want = expected->second[f];
        if (actual[f] == want)
            continue;
        ++mismatches;
        ADD_FAILURE() << "frame " << f << ": " << actual[f].records << " records, digest " << hex(actual[f].digest)
                      << "; recorded " << want.records << " records, digest " << hex(want.digest);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FrameCorpus, testing::ValuesIn(corpus::cases()),
                         [](const testing::TestParamInfo<corpus::Entry>& info) { return info.param.name; });

// Rewrites the digest file from what the code gives today.
TEST(FrameCorpusDigests, DISABLED_RecordDigests)
{
    std::ostringstream out;
    out << "# Output records of the frame corpus: case, frame, records, digest.\n";
    for (const corpus::Entry& entry : corpus::cases()) {
        corpus::Case c = corpus::build(entry);
        const std::vector<FrameDigest> digests = replay(c);
        out << recorddigest::digestLines(entry.name, digests);
    }
    std::ofstream file(FRAME_CORPUS_DIGESTS);
    file << out.str();
    ASSERT_TRUE(file.good());
}

} // namespace
