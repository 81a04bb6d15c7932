#pragma once

// Digests of the pen's output records, frame by frame, and the text files
// that keep them: every record, bit for bit, except its time stamp, with
// session ids numbered by first appearance so that a digest does not depend
// on the blobs made earlier in the same process.

#include "BlobList.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace recorddigest {

struct FrameDigest
{
    int records = 0;
    uint64_t digest = 0;

    bool operator==(const FrameDigest& o) const { return records == o.records && digest == o.digest; }
};

inline std::string hex(uint64_t v)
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

inline FrameDigest digestOf(const double* records, int count, IdNumbers& ids)
{
    using Field = BlobOutputRecord::Field;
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

// Lines "case frame records digest"; '#' starts a comment.
inline std::map<std::string, std::vector<FrameDigest>> readDigests(const std::string& path)
{
    std::map<std::string, std::vector<FrameDigest>> all;
    std::ifstream in(path);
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

// The lines of one case, as readDigests reads them.
inline std::string digestLines(const std::string& name, const std::vector<FrameDigest>& digests)
{
    std::ostringstream out;
    for (size_t f = 0; f < digests.size(); ++f)
        out << name << ' ' << f << ' ' << digests[f].records << ' ' << hex(digests[f].digest) << '\n';
    return out.str();
}

} // namespace recorddigest
