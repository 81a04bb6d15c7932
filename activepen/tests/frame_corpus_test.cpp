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
#include "tracking_support.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace corpus {
// Test names and failures show the case's name.
void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.name; }
} // namespace corpus

namespace {

using Field = BlobOutputRecord::Field;

constexpr std::int64_t kFrameIntervalMs = 16;

struct FrameDigest
{
    int records = 0;
    uint64_t digest = 0;

    bool operator==(const FrameDigest& o) const { return records == o.records && digest == o.digest; }
};

std::string hex(uint64_t v)
{
    char text[17];
    snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

class Fnv1a
{
public:
    void add(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) {
            hash ^= (bits >> (8 * i)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    uint64_t value() const { return hash; }

private:
    uint64_t hash = 0xcbf29ce484222325ull;
};

// Session ids in order of first appearance: 0, 1, 2, ...
class IdNumbers
{
public:
    int of(double sessionId)
    {
        auto found = numbers.find(sessionId);
        if (found == numbers.end())
            found = numbers.emplace(sessionId, (int)numbers.size()).first;
        return found->second;
    }

private:
    std::map<double, int> numbers;
};

FrameDigest digestOf(const double* records, int count, IdNumbers& ids)
{
    Fnv1a hash;
    for (int r = 0; r < count; ++r) {
        const double* record = records + (size_t)r * BlobOutputRecord::kFieldCount;
        hash.add(ids.of(record[Field::SessionId]));
        for (int f = 1; f < BlobOutputRecord::kFieldCount; ++f)
            if (f != Field::TimestampMs)
                hash.add(record[f]);
    }
    return {count, hash.value()};
}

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

// Lines "case frame records digest"; '#' starts a comment.
std::map<std::string, std::vector<FrameDigest>> readDigests()
{
    std::map<std::string, std::vector<FrameDigest>> all;
    std::ifstream in(FRAME_CORPUS_DIGESTS);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        size_t frame = 0;
        FrameDigest d;
        std::string digest;
        fields >> name >> frame >> d.records >> digest;
        d.digest = std::stoull(digest, nullptr, 16);
        std::vector<FrameDigest>& frames = all[name];
        if (frames.size() <= frame)
            frames.resize(frame + 1);
        frames[frame] = d;
    }
    return all;
}

class FrameCorpus : public testing::TestWithParam<corpus::Entry>
{
};

TEST_P(FrameCorpus, RecordsMatchTheRecordedDigests)
{
    const auto recorded = readDigests();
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
        for (size_t f = 0; f < digests.size(); ++f)
            out << entry.name << ' ' << f << ' ' << digests[f].records << ' ' << hex(digests[f].digest) << '\n';
    }
    std::ofstream file(FRAME_CORPUS_DIGESTS);
    file << out.str();
    ASSERT_TRUE(file.good());
}

} // namespace
