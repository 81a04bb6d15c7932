#include "MatrixFile.h"

#include "RegularFile.h"

#include <opencv2/core/persistence.hpp>

#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <istream>
#include <string>
#include <string_view>

namespace {

// A camera matrix or a coefficient vector takes a few hundred bytes; a file
// far larger than that is no such file.
constexpr size_t kMaxFileBytes = 1 << 20;
// Bounds of what a matrix file may state; OpenCV writes numbers of at most 24
// characters, and node names from file names.
constexpr long long kMaxMatrixSide = 1 << 20;
constexpr int kMaxChannels = 4;
constexpr size_t kMaxNumberLength = 64;
constexpr size_t kMaxNameLength = 255;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// White space between the pieces of XML and JSON.
constexpr std::string_view kWhiteSpace = " \t\r\n";

bool endsWith(const std::string& text, const char* tail)
{
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The text of a persistence file as OpenCV reads it: a name ending in ".gz"
// is read through zlib, compressed or not. False when the file cannot be
// read to its end, a compressed stream is cut short, or the file is too
// large or holds a NUL byte (no persistence text does).
bool readText(const char* path, std::string& text)
{
    RegularFile regular(path);
    if (!regular.isOpen())
        return false;
    text.clear();
    char buffer[4096];
    if (endsWith(path, ".gz")) {
        const int descriptor = regular.release();
        gzFile file = gzdopen(descriptor, "rb");
        if (!file) {
            close(descriptor);
            return false;
        }
        int n;
        while ((n = gzread(file, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFileBytes)
            text.append(buffer, (size_t)n);
        int error = Z_OK;
        gzerror(file, &error);
        gzclose(file);
        if (n < 0 || error != Z_OK)
            return false;
    } else {
        std::istream& in = regular.stream();
        while (in && text.size() <= kMaxFileBytes) {
            in.read(buffer, sizeof buffer);
            text.append(buffer, (size_t)in.gcount());
        }
        if (!in.eof())
            return false;
    }
    return text.size() <= kMaxFileBytes && text.find('\0') == std::string::npos;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

size_t digitsAt(std::string_view s, size_t i)
{
    size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n]))
        ++n;
    return n;
}

bool equalsIgnoringCase(std::string_view s, std::string_view lower)
{
    if (s.size() != lower.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if ((isLetter(s[i]) ? (char)(s[i] | 0x20) : s[i]) != lower[i])
            return false;
    return true;
}

// A node name as OpenCV's writer makes one.
bool isName(std::string_view s)
{
    if (s.empty() || s.size() > kMaxNameLength || !(isLetter(s[0]) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(isLetter(c) || isDigit(c) || c == '_' || c == '-'))
            return false;
    return true;
}

// A decimal number as OpenCV writes one: a sign, digits with a fraction or a
// fraction alone, an exponent; or .Inf or .Nan.
bool isPlainNumber(std::string_view s)
{
    if (s.empty() || s.size() > kMaxNumberLength)
        return false;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (equalsIgnoringCase(s.substr(i), ".inf") || equalsIgnoringCase(s.substr(i), ".nan"))
        return true;
    const size_t whole = digitsAt(s, i);
    i += whole;
    size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        fraction = digitsAt(s, ++i);
        i += fraction;
    }
    if (whole + fraction == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t exponent = digitsAt(s, i);
        if (exponent == 0)
            return false;
        i += exponent;
    }
    return i == s.size();
}

// A matrix side: decimal digits, no sign, no leading zero, in bounds.
bool parseSide(std::string_view s, long long& side)
{
    if (s.empty() || s.size() > 7 || digitsAt(s, 0) != s.size() || (s[0] == '0' && s.size() > 1))
        return false;
    side = std::stoll(std::string(s));
    return side <= kMaxMatrixSide;
}

// An element type as OpenCV writes it ("d", "3d", with or without double
// quotes): a channel count and one depth code.
bool parseElementType(std::string_view s, int& channels)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    channels = 1;
    if (s.size() == 2 && s[0] >= '1' && s[0] <= '0' + kMaxChannels) {
        channels = s[0] - '0';
        s.remove_prefix(1);
    }
    return s.size() == 1 && std::strchr("ucwsifdh", s[0]);
}

// The fields of one matrix node as they are met: each once, and as many
// values as the sizes and the element type call for.
class MatrixFields
{
public:
    bool set(std::string_view field, std::string_view value)
    {
        if (field == "rows")
            return !hasRows_ && (hasRows_ = parseSide(value, rows_));
        if (field == "cols")
            return !hasCols_ && (hasCols_ = parseSide(value, cols_));
        if (field == "dt")
            return !hasType_ && (hasType_ = parseElementType(value, channels_));
        return false;
    }
    bool beginData()
    {
        if (hasData_)
            return false;
        hasData_ = true;
        return true;
    }
    bool addValue(std::string_view value)
    {
        ++values_;
        return isPlainNumber(value);
    }
    bool complete() const
    {
        return hasRows_ && hasCols_ && hasType_ && hasData_ && values_ == rows_ * cols_ * channels_;
    }

private:
    bool hasRows_ = false;
    bool hasCols_ = false;
    bool hasType_ = false;
    bool hasData_ = false;
    long long rows_ = 0;
    long long cols_ = 0;
    int channels_ = 1;
    long long values_ = 0;
};

// Reads through a text one piece at a time.
class Cursor
{
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    size_t position() const { return pos_; }
    void rewind(size_t position) { pos_ = position; }
    bool startsWith(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

    bool take(std::string_view s)
    {
        if (!startsWith(s))
            return false;
        pos_ += s.size();
        return true;
    }
    // Skips characters of the set; how many it skipped.
    size_t skip(std::string_view set)
    {
        const size_t start = pos_;
        while (!atEnd() && set.find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        return pos_ - start;
    }
    // The text from `start` to here.
    std::string_view since(size_t start) const { return text_.substr(start, pos_ - start); }
    // The characters up to the next one of the set or the end.
    std::string_view until(std::string_view set)
    {
        const size_t start = pos_;
        while (!atEnd() && set.find(text_[pos_]) == std::string_view::npos)
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// XML: the declaration, <opencv_storage>, then per matrix
// <name type_id="opencv-matrix"><rows>..</rows>..<data>..</data></name>.
bool xmlMatrix(Cursor& in)
{
    if (!in.take("<"))
        return false;
    const std::string_view name = in.until(" \t\r\n/>");
    if (!isName(name))
        return false;
    if (in.skip(kWhiteSpace) > 0 && in.take("type_id=\"opencv-matrix\""))
        in.skip(kWhiteSpace);
    if (!in.take(">"))
        return false;
    MatrixFields fields;
    for (in.skip(kWhiteSpace); !in.take("</"); in.skip(kWhiteSpace)) {
        if (!in.take("<"))
            return false;
        const std::string_view field = in.until(">");
        if (!in.take(">"))
            return false;
        in.skip(kWhiteSpace);
        if (field == "data") {
            if (!fields.beginData())
                return false;
            for (std::string_view value; !(value = in.until(" \t\r\n<")).empty(); in.skip(kWhiteSpace))
                if (!fields.addValue(value))
                    return false;
        } else {
            const std::string_view value = in.until(" \t\r\n<");
            in.skip(kWhiteSpace);
            if (!fields.set(field, value))
                return false;
        }
        if (!in.take("</") || !in.take(field) || !in.take(">"))
            return false;
    }
    if (!in.take(name))
        return false;
    in.skip(kWhiteSpace);
    return in.take(">") && fields.complete();
}

bool isPlainXml(Cursor& in)
{
    if (!in.take("<?xml") || in.skip(kWhiteSpace) == 0 || !in.take("version=\"1.0\""))
        return false;
    if (in.skip(kWhiteSpace) > 0 && in.take("encoding=\"")) {
        if (!isName(in.until("\"")) || !in.take("\""))
            return false;
        in.skip(kWhiteSpace);
    }
    if (!in.take("?>"))
        return false;
    in.skip(kWhiteSpace);
    if (!in.take("<opencv_storage>"))
        return false;
    int matrices = 0;
    for (in.skip(kWhiteSpace); !in.take("</opencv_storage>"); in.skip(kWhiteSpace)) {
        if (!xmlMatrix(in))
            return false;
        ++matrices;
    }
    in.skip(kWhiteSpace);
    return matrices > 0 && in.atEnd();
}

// YAML is read line by line: a line ends in "\n" or "\r\n", or at the end.
bool takeLineEnd(Cursor& in)
{
    in.skip(" ");
    return in.take("\n") || in.take("\r\n") || in.atEnd();
}

void skipBlankLines(Cursor& in)
{
    while (!in.atEnd()) {
        const size_t start = in.position();
        if (!takeLineEnd(in)) {
            in.rewind(start);
            return;
        }
    }
}

// Spaces and line breaks within a flow list; a line that goes on with the
// list is indented further than the list's key.
bool skipYamlFlowSpace(Cursor& in, size_t keyIndent)
{
    for (;;) {
        in.skip(" ");
        if (!in.take("\n") && !in.take("\r\n"))
            return true;
        if (in.skip(" ") <= keyIndent && !in.atEnd() && in.peek() != '\n' && in.peek() != '\r')
            return false;
    }
}

bool yamlData(Cursor& in, size_t keyIndent, MatrixFields& fields)
{
    in.skip(" ");
    if (!fields.beginData() || !in.take("[") || !skipYamlFlowSpace(in, keyIndent))
        return false;
    if (in.take("]"))
        return true;
    for (;;) {
        if (!fields.addValue(in.until(" ,]\r\n")) || !skipYamlFlowSpace(in, keyIndent))
            return false;
        if (in.take("]"))
            return true;
        if (!in.take(",") || !skipYamlFlowSpace(in, keyIndent))
            return false;
    }
}

// name: !!opencv-matrix, then its fields one per line, all indented alike.
bool yamlMatrix(Cursor& in)
{
    if (!isName(in.until(": \r\n")) || !in.take(":"))
        return false;
    in.skip(" ");
    in.take("!!opencv-matrix");
    if (!takeLineEnd(in))
        return false;
    MatrixFields fields;
    size_t indent = 0;
    for (skipBlankLines(in); !in.atEnd(); skipBlankLines(in)) {
        const size_t lineStart = in.position();
        const size_t n = in.skip(" ");
        if (n == 0) {
            in.rewind(lineStart);
            break;
        }
        if (indent == 0)
            indent = n;
        if (n != indent)
            return false;
        const std::string_view field = in.until(": \r\n");
        if (!in.take(":"))
            return false;
        if (field == "data") {
            if (!yamlData(in, indent, fields))
                return false;
        } else if (in.skip(" ") == 0 || !fields.set(field, in.until(" \r\n"))) {
            return false;
        }
        if (!takeLineEnd(in))
            return false;
    }
    return fields.complete();
}

bool isPlainYaml(Cursor& in)
{
    if (!in.take("%YAML") || !(in.take(":") || in.take(" ")) || !in.take("1."))
        return false;
    in.skip("0123456789");
    if (!takeLineEnd(in))
        return false;
    skipBlankLines(in);
    if (in.take("---") && !takeLineEnd(in))
        return false;
    int matrices = 0;
    for (skipBlankLines(in); !in.atEnd(); skipBlankLines(in)) {
        if (!yamlMatrix(in))
            return false;
        ++matrices;
    }
    return matrices > 0;
}

// A JSON string without escapes: "text".
bool takeJsonString(Cursor& in, std::string_view& text)
{
    if (!in.take("\""))
        return false;
    text = in.until("\"\\");
    return in.take("\"");
}

bool takeJsonKey(Cursor& in, std::string_view& key)
{
    in.skip(kWhiteSpace);
    if (!takeJsonString(in, key))
        return false;
    in.skip(kWhiteSpace);
    if (!in.take(":"))
        return false;
    in.skip(kWhiteSpace);
    return true;
}

bool jsonData(Cursor& in, MatrixFields& fields)
{
    if (!fields.beginData() || !in.take("["))
        return false;
    in.skip(kWhiteSpace);
    if (in.take("]"))
        return true;
    for (;;) {
        if (!fields.addValue(in.until(" \t\r\n,]")))
            return false;
        in.skip(kWhiteSpace);
        if (in.take("]"))
            return true;
        if (!in.take(","))
            return false;
        in.skip(kWhiteSpace);
    }
}

// { "type_id": "opencv-matrix", "rows": 3, "cols": 3, "dt": "d", "data": [ ... ] }
bool jsonMatrix(Cursor& in)
{
    if (!in.take("{"))
        return false;
    MatrixFields fields;
    do {
        std::string_view field;
        if (!takeJsonKey(in, field))
            return false;
        bool ok = false;
        if (field == "data") {
            ok = jsonData(in, fields);
        } else if (field == "type_id") {
            ok = in.take("\"opencv-matrix\"");
        } else {
            const size_t start = in.position();
            std::string_view quoted;
            const bool scanned = in.peek() == '"' ? takeJsonString(in, quoted) : !in.until(" \t\r\n,}").empty();
            ok = scanned && fields.set(field, in.since(start));
        }
        if (!ok)
            return false;
        in.skip(kWhiteSpace);
    } while (in.take(","));
    return in.take("}") && fields.complete();
}

bool isPlainJson(Cursor& in)
{
    if (!in.take("{"))
        return false;
    do {
        std::string_view name;
        if (!takeJsonKey(in, name) || !isName(name) || !jsonMatrix(in))
            return false;
        in.skip(kWhiteSpace);
    } while (in.take(","));
    if (!in.take("}"))
        return false;
    in.skip(kWhiteSpace);
    return in.atEnd();
}

// What OpenCV's writer gives a file of named matrices, in the format whose
// mark begins the text (as OpenCV tells the formats apart).
bool holdsPlainMatrices(std::string_view text)
{
    Cursor in(text);
    in.take(kByteOrderMark);
    if (in.startsWith("<?xml"))
        return isPlainXml(in);
    if (in.startsWith("%YAML"))
        return isPlainYaml(in);
    if (in.startsWith("{"))
        return isPlainJson(in);
    return false;
}

} // namespace

cv::Mat MatrixFile::readFirst(const char* path)
{
    std::string text;
    if (!readText(path, text) || !holdsPlainMatrices(text))
        return cv::Mat();
    try {
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!storage.isOpened())
            return cv::Mat();
        cv::FileNode root = storage.root();
        if (root.empty() || root.size() == 0)
            return cv::Mat();
        cv::FileNode first = *root.begin();
        if (!first.isMap())
            return cv::Mat();
        cv::Mat m;
        first >> m;
        return m;
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

bool MatrixFile::write(const char* path, const cv::Mat& m)
{
    if (!path)
        return false;
    // OpenCV writes the text, in the format the extension picks; the file is
    // opened here, only when it is a regular file or none.
    std::string text;
    try {
        cv::FileStorage storage(path, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        if (!storage.isOpened())
            return false;
        storage << cv::FileStorage::getDefaultObjectName(path) << m;
        text = storage.releaseAndGetString();
    } catch (const std::exception&) {
        return false;
    }
    if (!endsWith(path, ".gz"))
        return RegularFile::writeWhole(path, text.data(), text.size());
    const int descriptor = RegularFile::openForWriting(path);
    if (descriptor < 0)
        return false;
    gzFile file = gzdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        return false;
    }
    const bool written = gzwrite(file, text.data(), (unsigned)text.size()) == (int)text.size();
    return gzclose(file) == Z_OK && written;
}
