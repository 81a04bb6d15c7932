#include "MatrixFileCheck.h"

#include <algorithm>
#include <cstring>

namespace {

// Bounds of what a matrix may state; OpenCV writes numbers of at most 24
// characters.
constexpr long long kMaxMatrixSide = 1 << 20;
constexpr int kMaxChannels = 4;
constexpr size_t kMaxNumberLength = 64;
constexpr size_t kMaxNameLength = 255;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// White space between the pieces of XML and JSON.
constexpr std::string_view kWhiteSpace = " \t\r\n";
// How JSON strings mark base64 data.
constexpr std::string_view kBase64Mark = "$base64$";
constexpr std::string_view kMatrixTag = "!!opencv-matrix";
constexpr std::string_view kMatrixType = "type_id=\"opencv-matrix\"";

// What a refusal names; the line it was found at follows.
constexpr const char* kNulByte = "a NUL byte";
constexpr const char* kLoneReturn = "a carriage return without a line feed";
constexpr const char* kTab = "a tab next to a comment's marks, which OpenCV's XML reader does not take";
constexpr const char* kNesting = "nesting deeper than a matrix";
constexpr const char* kBase64 = "base64 data";
constexpr const char* kAnchor = "a YAML anchor or alias";
constexpr const char* kTag = "a YAML tag other than !!opencv-matrix";
constexpr const char* kCutShort = "text cut short";
constexpr const char* kUnexpected = "unexpected text";
constexpr const char* kIndentation = "unexpected indentation";
constexpr const char* kListNotIndented = "a list indented no further than its key";
constexpr const char* kNoValue = "a key without a value";
constexpr const char* kColonInText = "unquoted text holding ':'";
constexpr const char* kNotMatrix = "a map that is no matrix";
constexpr const char* kFirstNotMatrix = "a first object that is no matrix";
constexpr const char* kNothing = "no object";
constexpr const char* kSize = "a matrix size that is no whole number up to 1048576";
constexpr const char* kElementType = "an unknown element type";
constexpr const char* kTwice = "a matrix field given twice";
constexpr const char* kDataNoList = "a matrix's data that is no flat list";
constexpr const char* kNotNumber = "a value in a matrix's data that is no number";
constexpr const char* kOctal = "a whole number with a leading zero, which OpenCV reads as octal";

static_assert(kMaxMatrixSide == 1048576, "kSize names the bound");

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Any byte OpenCV's readers take as text: no control character (UTF-8
// letters pass).
bool isPrintable(char c)
{
    return static_cast<unsigned char>(c) >= 0x20;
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
        if ((isLetter(s[i]) ? static_cast<char>(s[i] | 0x20) : s[i]) != lower[i])
            return false;
    return true;
}

// An XML element name as OpenCV's writer makes one.
bool isName(std::string_view s)
{
    if (s.empty() || s.size() > kMaxNameLength || !(isLetter(s[0]) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(isLetter(c) || isDigit(c) || c == '_' || c == '-'))
            return false;
    return true;
}

// Whether OpenCV's readers take what begins here for a number.
bool startsNumber(std::string_view s)
{
    const char c = s.empty() ? '\0' : s[0];
    const char d = s.size() > 1 ? s[1] : '\0';
    return isDigit(c) || ((c == '-' || c == '+') && (isDigit(d) || d == '.')) ||
           (c == '.' && (isDigit(d) || isLetter(d)));
}

// A whole number with a leading zero, which OpenCV's readers take for octal.
bool readsAsOctal(std::string_view s)
{
    const size_t first = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    return s.size() > first + 1 && s[first] == '0' && digitsAt(s, first) == s.size() - first;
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
    // Without a point they take only a lower-case 'e' for an exponent.
    const bool point = s.find('.') != std::string_view::npos;
    if (i < s.size() && (s[i] == 'e' || (s[i] == 'E' && point))) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t exponent = digitsAt(s, i);
        if (exponent == 0)
            return false;
        i += exponent;
    }
    return i == s.size() && !readsAsOctal(s);
}

// What is refused in a value that OpenCV's readers take for a number;
// nothing when it is a plain number.
const char* numberRefusal(std::string_view s)
{
    if (readsAsOctal(s))
        return kOctal;
    return isPlainNumber(s) ? nullptr : kUnexpected;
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

// The fields of one matrix as they are met: each once, and as many values as
// the sizes and the element type call for. Each step gives what it refused,
// or nothing.
class MatrixFields
{
public:
    explicit MatrixFields(size_t start) : start_(start) {}

    // Where the matrix begins in the text.
    size_t start() const { return start_; }

    static bool knows(std::string_view field)
    {
        return field == "rows" || field == "cols" || field == "dt" || field == "data";
    }

    const char* set(std::string_view field, std::string_view value)
    {
        if (field == "rows" || field == "cols") {
            bool& given = field == "rows" ? hasRows_ : hasCols_;
            if (given)
                return kTwice;
            given = true;
            return parseSide(value, field == "rows" ? rows_ : cols_) ? nullptr : kSize;
        }
        if (field == "dt") {
            if (hasType_)
                return kTwice;
            hasType_ = true;
            return parseElementType(value, channels_) ? nullptr : kElementType;
        }
        return kNotMatrix;
    }

    const char* beginData()
    {
        if (hasData_)
            return kTwice;
        hasData_ = true;
        return nullptr;
    }

    const char* addValue(std::string_view value)
    {
        ++values_;
        if (readsAsOctal(value))
            return kOctal;
        return isPlainNumber(value) ? nullptr : kNotNumber;
    }

    // Empty when every field was given and the data fills the sizes exactly.
    std::string incompleteness() const
    {
        if (!hasRows_ && !hasCols_ && !hasType_ && !hasData_)
            return kNotMatrix;
        std::string missing;
        const std::pair<bool, const char*> fields[] = {
            {hasRows_, "rows"}, {hasCols_, "cols"}, {hasType_, "dt"}, {hasData_, "data"}};
        for (const auto& [given, name] : fields)
            if (!given)
                missing += std::string(missing.empty() ? "" : ", ") + name;
        if (!missing.empty())
            return "a matrix without " + missing;
        const long long wanted = rows_ * cols_ * channels_;
        if (values_ != wanted)
            return "sizes calling for " + std::to_string(wanted) + " values where the data holds " +
                   std::to_string(values_);
        return {};
    }

private:
    size_t start_;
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
    char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    char next() { return atEnd() ? '\0' : text_[pos_++]; }
    size_t position() const { return pos_; }
    void rewind(size_t position) { pos_ = position; }
    bool startsWith(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
    // Whether the text ends here or within what could have been s.
    bool endsWithin(std::string_view s) const
    {
        const std::string_view rest = text_.substr(std::min(pos_, text_.size()));
        return rest.size() < s.size() && s.substr(0, rest.size()) == rest;
    }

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
    // Moves past the next s; false, at the end, when there is none.
    bool skipPast(std::string_view s)
    {
        const size_t found = text_.find(s, pos_);
        pos_ = found == std::string_view::npos ? text_.size() : found + s.size();
        return found != std::string_view::npos;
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

// What a refusal names, with the line of the text it was found at.
std::string atLine(std::string_view text, size_t at, const std::string& what)
{
    const size_t end = std::min(at, text.size());
    const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(end), '\n');
    return what + " at line " + std::to_string(line);
}

// A top-level object: a matrix, or a plain value.
enum class Kind { Matrix, Plain };

// The check of one format: a cursor through the text and the first thing
// refused in it. Each step returns false once something was refused.
class TextCheck
{
public:
    std::string refusal() const { return what_.empty() ? what_ : atLine(text_, at_, what_); }

protected:
    explicit TextCheck(std::string_view text) : in(text), text_(text) {}

    bool refuseAt(size_t at, std::string what)
    {
        if (what_.empty()) {
            what_ = std::move(what);
            at_ = at;
        }
        return false;
    }
    bool refuse(std::string what) { return refuseAt(in.position(), std::move(what)); }
    // Refuses what was met here; a text that ended here was cut short.
    bool refuseHere(const char* what) { return refuse(in.atEnd() ? kCutShort : what); }
    // Takes s, which must come here.
    bool expect(std::string_view s) { return in.take(s) || refuse(in.endsWithin(s) ? kCutShort : kUnexpected); }

    bool complete(const MatrixFields& fields)
    {
        const std::string missing = fields.incompleteness();
        return missing.empty() || refuseAt(fields.start(), missing);
    }

    // A string on one line in double quotes with the backslash escapes both
    // YAML and JSON readers know, or in single quotes with the quote doubled;
    // base64 data begins with a mark.
    bool quoted()
    {
        const char quote = in.next();
        if (in.startsWith(kBase64Mark))
            return refuse(kBase64);
        for (;;) {
            if (in.atEnd())
                return refuse(kCutShort);
            const size_t at = in.position();
            const char c = in.next();
            if (!isPrintable(c))
                return refuseAt(at, kUnexpected);
            if (c == quote && !(quote == '\'' && in.peek() == '\''))
                return true;
            if (c == quote)
                in.next();
            if (c == '\\' && quote == '"') {
                if (in.atEnd())
                    return refuse(kCutShort);
                if (!std::strchr("\\\"'nrtbf", in.next()))
                    return refuseAt(at, kUnexpected);
            }
        }
    }

    Cursor in;

private:
    std::string_view text_;
    std::string what_;
    size_t at_ = 0;
};

// YAML is read line by line: a line ends in "\n" or "\r\n", or at the end.
// The top-level keys start their lines; a matrix's fields, and the items of
// a list written one a line, are indented further than their key.
class YamlCheck : public TextCheck
{
public:
    explicit YamlCheck(std::string_view text) : TextCheck(text) {}

    bool document()
    {
        if (!header())
            return false;
        size_t indent = 0;
        bool more = nextContent(indent);
        if (more && indent == 0 && in.take("---")) {
            if (!lineEnds())
                return false;
            more = nextContent(indent);
        }
        int objects = 0;
        for (; more; more = nextContent(indent)) {
            in.skip(" ");
            if (indent != 0)
                return refuse(kIndentation);
            if (in.take("..."))
                return documentEnd() && (objects > 0 || refuse(kNothing));
            const size_t start = in.position();
            Kind kind = Kind::Plain;
            if (!entry(kind))
                return false;
            if (objects++ == 0 && kind != Kind::Matrix)
                return refuseAt(start, kFirstNotMatrix);
        }
        return objects > 0 || refuse(kNothing);
    }

private:
    bool header()
    {
        in.take(kByteOrderMark);
        if (!expect("%YAML"))
            return false;
        if (!in.take(" ") && !expect(":"))
            return false;
        if (!expect("1."))
            return false;
        in.skip("0123456789");
        return lineEnds();
    }

    // After "...": nothing but blank lines and comments.
    bool documentEnd()
    {
        size_t indent = 0;
        if (!lineEnds())
            return false;
        if (!nextContent(indent))
            return true;
        in.skip(" ");
        return refuse(kUnexpected);
    }

    // Nothing more on the line but spaces and a comment.
    bool atLineEnd()
    {
        const size_t start = in.position();
        in.skip(" ");
        const bool end = in.atEnd() || in.peek() == '#' || in.startsWith("\n") || in.startsWith("\r\n");
        in.rewind(start);
        return end;
    }

    // Spaces, a comment or nothing, then the line's end.
    bool lineEnds()
    {
        in.skip(" ");
        if (in.peek() == '#')
            in.until("\n");
        return in.take("\n") || in.take("\r\n") || in.atEnd() || refuse(kUnexpected);
    }

    // From the start of a line, skips blank lines and comment lines; at the
    // start of the next line with content, its indentation. False at the end.
    bool nextContent(size_t& indent)
    {
        for (;;) {
            const size_t lineStart = in.position();
            indent = in.skip(" ");
            if (in.atEnd())
                return false;
            if (!atLineEnd()) {
                in.rewind(lineStart);
                return true;
            }
            lineEnds();
        }
    }

    bool startsListItem() const
    {
        const char after = in.peek(1);
        return in.peek() == '-' && (after == ' ' || after == '\n' || after == '\r' || after == '\0');
    }

    // A key and its ':'.
    bool key(std::string_view& name)
    {
        const size_t start = in.position();
        name = in.until(":\r\n");
        if (!in.take(":"))
            return refuseHere(kUnexpected);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        const bool printable = std::all_of(name.begin(), name.end(), isPrintable);
        // OpenCV's reader takes a line that begins with a digit for a value.
        if (name.empty() || name.size() > kMaxNameLength || !printable || !(isLetter(name[0]) || name[0] == '_'))
            return refuseAt(start, kUnexpected);
        return true;
    }

    // A top-level key and its value.
    bool entry(Kind& kind)
    {
        const size_t start = in.position();
        std::string_view name;
        if (!key(name))
            return false;
        in.skip(" ");
        if (atLineEnd())
            return lineEnds() && blockValue(start, kind);
        if (in.endsWithin(kMatrixTag))
            return refuse(kCutShort);
        if (in.take(kMatrixTag)) {
            kind = Kind::Matrix;
            // OpenCV's reader takes the tag up to a space: a '#' right after
            // it would be part of it.
            const bool apart = in.peek() != '#';
            return ((apart && atLineEnd()) || refuse(kUnexpected)) && lineEnds() && blockMatrix(start);
        }
        kind = Kind::Plain;
        if (in.peek() == '{')
            return refuse(kNotMatrix);
        if (in.peek() == '[')
            return flowList(0, nullptr) && lineEnds();
        std::string_view value;
        return scalar(false, value) && lineEnds();
    }

    // The value of a top-level key on the lines after it: a list one item a
    // line, or a matrix's fields.
    bool blockValue(size_t start, Kind& kind)
    {
        size_t indent = 0;
        if (!nextContent(indent) || indent == 0)
            return refuseUnindented(0, start);
        const size_t lineStart = in.position();
        in.skip(" ");
        const bool list = startsListItem();
        in.rewind(lineStart);
        kind = list ? Kind::Plain : Kind::Matrix;
        return list ? blockList(0, nullptr) : blockMatrix(start);
    }

    // The key at `keyIndent` that starts at `start` has no deeper lines after it.
    bool refuseUnindented(size_t keyIndent, size_t start)
    {
        size_t indent = 0;
        if (nextContent(indent) && indent == keyIndent) {
            in.skip(" ");
            if (startsListItem())
                return refuse(kListNotIndented);
        }
        return refuseAt(start, kNoValue);
    }

    bool blockMatrix(size_t start)
    {
        MatrixFields fields(start);
        size_t fieldIndent = 0;
        size_t indent = 0;
        while (nextContent(indent) && indent > 0) {
            in.skip(" ");
            if (fieldIndent == 0)
                fieldIndent = indent;
            if (indent != fieldIndent)
                return refuse(kIndentation);
            if (!matrixField(fieldIndent, fields))
                return false;
        }
        return complete(fields);
    }

    bool matrixField(size_t indent, MatrixFields& fields)
    {
        const size_t start = in.position();
        std::string_view field;
        if (!key(field))
            return false;
        in.skip(" ");
        if (field == "data")
            return matrixData(indent, start, fields);
        if (atLineEnd()) {
            lineEnds();
            size_t next = 0;
            if (nextContent(next) && next > indent) {
                in.skip(" ");
                return refuse(kNesting);
            }
            return refuseAt(start, MatrixFields::knows(field) ? kNoValue : kNotMatrix);
        }
        if (in.peek() == '[' || in.peek() == '{')
            return refuse(kNesting);
        if (!MatrixFields::knows(field))
            return refuseAt(start, kNotMatrix);
        std::string_view value;
        if (!scalar(false, value))
            return false;
        if (const char* refused = fields.set(field, value))
            return refuseAt(start, refused);
        return lineEnds();
    }

    // A flow list on the field's line, or a list one item a line after it.
    bool matrixData(size_t fieldIndent, size_t start, MatrixFields& fields)
    {
        if (const char* refused = fields.beginData())
            return refuseAt(start, refused);
        if (in.peek() == '[')
            return flowList(fieldIndent, &fields) && lineEnds();
        if (!atLineEnd()) {
            if (const char* refused = valueStartRefusal())
                return refuse(refused);
            return refuse(kDataNoList);
        }
        lineEnds();
        size_t indent = 0;
        if (!nextContent(indent) || indent <= fieldIndent)
            return refuseUnindented(fieldIndent, start);
        const size_t lineStart = in.position();
        in.skip(" ");
        if (!startsListItem())
            return refuse(kDataNoList);
        in.rewind(lineStart);
        return blockList(fieldIndent, &fields);
    }

    // Items "- value", one a line, all indented alike and further than the
    // key; a matrix's data when `data` is given.
    bool blockList(size_t keyIndent, MatrixFields* data)
    {
        size_t itemIndent = 0;
        size_t indent = 0;
        while (nextContent(indent) && indent > keyIndent) {
            in.skip(" ");
            if (itemIndent == 0)
                itemIndent = indent;
            if (indent != itemIndent)
                return refuse(kIndentation);
            if (!listItem(data))
                return false;
        }
        return true;
    }

    bool listItem(MatrixFields* data)
    {
        if (!startsListItem())
            return refuse(kUnexpected);
        in.take("-");
        in.skip(" ");
        if (atLineEnd())
            return refuse(kNoValue);
        if (in.peek() == '[' || in.peek() == '{' || startsListItem())
            return refuse(kNesting);
        const size_t start = in.position();
        std::string_view value;
        if (!scalar(false, value))
            return false;
        if (!data)
            return lineEnds();
        if (const char* refused = data->addValue(value))
            return refuseAt(start, refused);
        // A file that ends right after a matrix's value may have lost the
        // value's last digits.
        return (!in.atEnd() || refuse(kCutShort)) && lineEnds();
    }

    // [ value, value, ... ] over one line or more; lines that go on with the
    // list are indented two further than its key.
    bool flowList(size_t keyIndent, MatrixFields* data)
    {
        const size_t minIndent = keyIndent + 2;
        in.take("[");
        if (!flowSpace(minIndent))
            return false;
        if (in.take("]"))
            return true;
        for (;;) {
            if (in.peek() == '[' || in.peek() == '{')
                return refuse(kNesting);
            const size_t start = in.position();
            std::string_view value;
            if (!scalar(true, value))
                return false;
            if (data)
                if (const char* refused = data->addValue(value))
                    return refuseAt(start, refused);
            if (!flowSpace(minIndent))
                return false;
            if (in.take("]"))
                return true;
            if (!in.take(",") || !flowSpace(minIndent))
                return refuseHere(kUnexpected);
        }
    }

    // Spaces, comments and line breaks within a flow list.
    bool flowSpace(size_t minIndent)
    {
        for (;;) {
            in.skip(" ");
            if (in.peek() == '#')
                in.until("\n");
            if (!in.take("\n") && !in.take("\r\n"))
                return true;
            const size_t indent = in.skip(" ");
            if (!atLineEnd() && indent < minIndent)
                return refuse(kIndentation);
        }
    }

    // What a value may not begin with: tags, anchors and aliases.
    const char* valueStartRefusal() const
    {
        if (in.peek() == '!')
            return in.startsWith("!!binary") ? kBase64 : kTag;
        if (in.peek() == '&' || in.peek() == '*')
            return kAnchor;
        return nullptr;
    }

    // One value: a number, quoted text, or plain text, which in a flow list
    // ends at a ',' or ']' and elsewhere at the line's end, as OpenCV reads it.
    bool scalar(bool inFlow, std::string_view& value)
    {
        const size_t start = in.position();
        if (const char* refused = valueStartRefusal())
            return refuse(refused);
        const char c = in.peek();
        if (c == '"' || c == '\'') {
            if (!quoted())
                return false;
            value = in.since(start);
            return true;
        }
        const char start2[] = {c, in.peek(1)};
        if (startsNumber({start2, 2})) {
            value = in.until(inFlow ? " ,]#\r\n" : " #\r\n");
            const char* refused = numberRefusal(value);
            return !refused || refuseAt(start, refused);
        }
        if (c == '[' || c == '{')
            return refuse(kNesting);
        if (std::strchr("-?|>,]}", c) || !isPrintable(c))
            return refuseHere(kUnexpected);
        value = in.until(inFlow ? ",]}\r\n" : "\r\n");
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
        if (!std::all_of(value.begin(), value.end(), isPrintable))
            return refuseAt(start, kUnexpected);
        if (!inFlow && value.find(':') != std::string_view::npos)
            return refuseAt(start, kColonInText);
        return true;
    }

};

// XML: the declaration, <opencv_storage>, then per object
// <name type_id="opencv-matrix"><rows>..</rows>..<data>..</data></name> or
// <name>values</name>; comments between any of them.
class XmlCheck : public TextCheck
{
public:
    explicit XmlCheck(std::string_view text) : TextCheck(text) {}

    bool document()
    {
        in.take(kByteOrderMark);
        if (!declaration() || !space() || !expect("<opencv_storage>"))
            return false;
        int objects = 0;
        for (;;) {
            if (!space())
                return false;
            if (in.startsWith("</"))
                break;
            const size_t start = in.position();
            Kind kind = Kind::Plain;
            if (!entry(kind))
                return false;
            if (objects++ == 0 && kind != Kind::Matrix)
                return refuseAt(start, kFirstNotMatrix);
        }
        if (!expect("</opencv_storage>") || !space())
            return false;
        if (!in.atEnd())
            return refuse(kUnexpected);
        return objects > 0 || refuse(kNothing);
    }

private:
    bool declaration()
    {
        if (!expect("<?xml"))
            return false;
        if (in.skip(kWhiteSpace) == 0)
            return refuseHere(kUnexpected);
        if (!expect("version=\"1.0\""))
            return false;
        if (in.skip(kWhiteSpace) > 0 && in.take("encoding=\"")) {
            if (!isName(in.until("\"")))
                return refuseHere(kUnexpected);
            if (!expect("\""))
                return false;
            in.skip(kWhiteSpace);
        }
        return expect("?>");
    }

    // White space and comments. OpenCV's reader takes tabs in a comment but
    // not right after its marks, and no other control character.
    bool space()
    {
        for (;;) {
            in.skip(kWhiteSpace);
            if (!in.take("<!--"))
                return true;
            if (in.peek() == '\t')
                return refuse(kTab);
            const size_t start = in.position();
            if (!in.skipPast("-->"))
                return refuse(kCutShort);
            const std::string_view comment = in.since(start);
            const auto control = std::find_if(comment.begin(), comment.end(), [](char c) {
                return !isPrintable(c) && c != '\t' && c != '\n' && c != '\r';
            });
            if (control != comment.end())
                return refuseAt(start + static_cast<size_t>(control - comment.begin()), kUnexpected);
            if (in.peek() == '\t')
                return refuse(kTab);
        }
    }

    bool startsElement() const { return in.peek() == '<' && in.peek(1) != '/'; }

    // An opening tag: its name, and whether it marks a matrix; the only
    // attribute OpenCV's reader acts on is the type, and "binary" types
    // hold base64 data.
    bool openingTag(std::string_view& name, bool& typed)
    {
        const size_t start = in.position();
        if (!in.take("<"))
            return refuseHere(kUnexpected);
        name = in.until(" \t\r\n/>");
        if (!isName(name))
            return refuseAt(start, in.atEnd() ? kCutShort : kUnexpected);
        typed = false;
        while (in.skip(kWhiteSpace) > 0 && !in.startsWith(">")) {
            if (typed || !in.take(kMatrixType))
                return refuseHere(in.startsWith("type_id=\"binary\"") ? kBase64
                                  : in.endsWithin(kMatrixType)          ? kCutShort
                                                                        : kUnexpected);
            typed = true;
        }
        return in.take(">") || refuseHere(kUnexpected);
    }

    bool closingTag(std::string_view name)
    {
        if (!expect("</") || !expect(name))
            return false;
        in.skip(kWhiteSpace);
        return expect(">");
    }

    bool entry(Kind& kind)
    {
        const size_t start = in.position();
        std::string_view name;
        bool typed = false;
        if (!openingTag(name, typed) || !space())
            return false;
        kind = typed || startsElement() ? Kind::Matrix : Kind::Plain;
        const bool body = kind == Kind::Matrix ? matrixBody(start) : values(nullptr);
        return body && closingTag(name);
    }

    bool matrixBody(size_t start)
    {
        MatrixFields fields(start);
        while (!in.startsWith("</")) {
            if (!startsElement())
                return refuseHere(kUnexpected);
            if (!matrixField(fields) || !space())
                return false;
        }
        return complete(fields);
    }

    bool matrixField(MatrixFields& fields)
    {
        const size_t start = in.position();
        std::string_view field;
        bool typed = false;
        if (!openingTag(field, typed) || !space())
            return false;
        if (startsElement())
            return refuse(kNesting);
        if (typed || !MatrixFields::knows(field))
            return refuseAt(start, kNotMatrix);
        if (field == "data") {
            if (const char* refused = fields.beginData())
                return refuseAt(start, refused);
            if (!values(&fields))
                return false;
        } else {
            std::string_view value;
            if (!token(value) || !space())
                return false;
            if (const char* refused = fields.set(field, value))
                return refuseAt(start, refused);
        }
        return closingTag(field);
    }

    // Values apart by white space and comments, up to a closing tag; a
    // matrix's data when `data` is given.
    bool values(MatrixFields* data)
    {
        while (!in.startsWith("</")) {
            if (in.atEnd())
                return refuse(kCutShort);
            if (in.peek() == '<')
                return refuse(kNesting);
            const size_t start = in.position();
            std::string_view value;
            if (!token(value))
                return false;
            if (data)
                if (const char* refused = data->addValue(value))
                    return refuseAt(start, refused);
            if (!space())
                return false;
        }
        return true;
    }

    // Quoted text, a number, or a word; empty before a tag. Each is followed
    // by white space or a tag.
    bool token(std::string_view& value)
    {
        const size_t start = in.position();
        if (in.take("\"")) {
            if (in.startsWith(kBase64Mark))
                return refuse(kBase64);
            const std::string_view inner = in.until("\"\r\n<");
            if (!expect("\""))
                return false;
            if (!isText(inner))
                return refuseAt(start, kUnexpected);
        } else {
            const std::string_view word = in.until(" \t\r\n<");
            if (!isText(word) || word.find('"') != std::string_view::npos)
                return refuseAt(start, kUnexpected);
            if (const char* refused = startsNumber(word) ? numberRefusal(word) : nullptr)
                return refuseAt(start, refused);
        }
        value = in.since(start);
        return in.atEnd() || in.peek() == '<' || kWhiteSpace.find(in.peek()) != std::string_view::npos ||
               refuse(kUnexpected);
    }

    // Characters OpenCV's XML reader takes in a value: no apostrophe, '>' or
    // backslash, and '&' only in the named entities.
    static bool isText(std::string_view s)
    {
        static constexpr std::string_view entities[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
        for (size_t i = 0; i < s.size(); ++i) {
            if (!isPrintable(s[i]) || s[i] == '\'' || s[i] == '>' || s[i] == '\\')
                return false;
            if (s[i] == '&' && std::none_of(std::begin(entities), std::end(entities), [&](std::string_view e) {
                    return s.substr(i, e.size()) == e;
                }))
                return false;
        }
        return true;
    }
};

// JSON: { "name": { "type_id": "opencv-matrix", "rows": 3, "cols": 3,
// "dt": "d", "data": [ ... ] }, "name": value, ... }, with comments.
class JsonCheck : public TextCheck
{
public:
    explicit JsonCheck(std::string_view text) : TextCheck(text) {}

    bool document()
    {
        in.take(kByteOrderMark);
        if (!in.take("{"))
            return refuseHere(kUnexpected);
        if (!space())
            return false;
        int objects = 0;
        if (!in.startsWith("}")) {
            do {
                if (!space())
                    return false;
                const size_t start = in.position();
                Kind kind = Kind::Plain;
                if (!member(kind) || !space())
                    return false;
                if (objects++ == 0 && kind != Kind::Matrix)
                    return refuseAt(start, kFirstNotMatrix);
            } while (in.take(","));
        }
        if (!in.take("}"))
            return refuseHere(kUnexpected);
        if (!space())
            return false;
        if (!in.atEnd())
            return refuse(kUnexpected);
        return objects > 0 || refuse(kNothing);
    }

private:
    // White space and comments.
    bool space()
    {
        for (;;) {
            in.skip(kWhiteSpace);
            if (in.take("//"))
                in.until("\n");
            else if (!in.take("/*"))
                return true;
            else if (!in.skipPast("*/"))
                return refuse(kCutShort);
        }
    }

    bool key(std::string_view& name)
    {
        const size_t start = in.position();
        if (in.peek() != '"')
            return refuseHere(kUnexpected);
        if (!quoted())
            return false;
        name = in.since(start);
        name = name.substr(1, name.size() - 2);
        if (name.empty())
            return refuseAt(start, kUnexpected);
        if (!space())
            return false;
        return (in.take(":") || refuseHere(kUnexpected)) && space();
    }

    bool member(Kind& kind)
    {
        std::string_view name;
        if (!key(name))
            return false;
        kind = in.peek() == '{' ? Kind::Matrix : Kind::Plain;
        if (kind == Kind::Matrix)
            return matrix();
        if (in.peek() == '[')
            return list(nullptr);
        std::string_view value;
        return scalar(value);
    }

    bool matrix()
    {
        MatrixFields fields(in.position());
        in.take("{");
        if (!space())
            return false;
        if (!in.startsWith("}")) {
            do {
                if (!space())
                    return false;
                const size_t start = in.position();
                std::string_view field;
                if (!key(field) || !matrixField(field, start, fields) || !space())
                    return false;
            } while (in.take(","));
        }
        return (in.take("}") || refuseHere(kUnexpected)) && complete(fields);
    }

    bool matrixField(std::string_view field, size_t start, MatrixFields& fields)
    {
        std::string_view value;
        if (field == "data") {
            if (const char* refused = fields.beginData())
                return refuseAt(start, refused);
            if (in.peek() == '[')
                return list(&fields);
            // Quoted data may be base64, which is named as such.
            if (in.peek() == '"' && !scalar(value))
                return false;
            return refuse(kDataNoList);
        }
        if (in.peek() == '[' || in.peek() == '{')
            return refuse(kNesting);
        if (!scalar(value))
            return false;
        if (field == "type_id") {
            if (value == "\"opencv-matrix\"")
                return true;
            return refuseAt(start, value == "\"binary\"" ? kBase64 : kNotMatrix);
        }
        if (const char* refused = fields.set(field, value))
            return refuseAt(start, refused);
        return true;
    }

    // [ value, value, ... ]; a matrix's data when `data` is given.
    bool list(MatrixFields* data)
    {
        in.take("[");
        if (!space())
            return false;
        if (in.take("]"))
            return true;
        for (;;) {
            if (in.peek() == '[' || in.peek() == '{')
                return refuse(kNesting);
            const size_t start = in.position();
            std::string_view value;
            if (!scalar(value))
                return false;
            if (data)
                if (const char* refused = data->addValue(value))
                    return refuseAt(start, refused);
            if (!space())
                return false;
            if (in.take("]"))
                return true;
            if (!in.take(",") || !space())
                return refuseHere(kUnexpected);
        }
    }

    // A string, a number, true or false.
    bool scalar(std::string_view& value)
    {
        const size_t start = in.position();
        if (in.peek() == '"') {
            if (!quoted())
                return false;
            value = in.since(start);
            return true;
        }
        value = in.until(" \t\r\n,]}/");
        if (value == "true" || value == "false")
            return true;
        const char* refused = numberRefusal(value);
        return !refused || refuseAt(start, in.atEnd() ? kCutShort : refused);
    }
};

} // namespace

std::string MatrixFileCheck::refusalOf(std::string_view text)
{
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        return atLine(text, nul, kNulByte);
    // OpenCV's readers end a line at a lone carriage return and drop the
    // rest of it, which the check would still read.
    for (size_t r = text.find('\r'); r != std::string_view::npos; r = text.find('\r', r + 1))
        if (r + 1 == text.size() || text[r + 1] != '\n')
            return atLine(text, r, kLoneReturn);
    Cursor in(text);
    in.take(kByteOrderMark);
    if (in.startsWith("<?xml")) {
        XmlCheck check(text);
        check.document();
        return check.refusal();
    }
    if (in.startsWith("%YAML")) {
        YamlCheck check(text);
        check.document();
        return check.refusal();
    }
    if (in.startsWith("{")) {
        JsonCheck check(text);
        check.document();
        return check.refusal();
    }
    return "no XML, YAML or JSON header";
}
