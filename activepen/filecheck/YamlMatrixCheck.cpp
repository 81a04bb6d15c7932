#include "YamlMatrixCheck.h"

#include "MatrixText.h"

#include <algorithm>
#include <cstring>

using namespace matrixtext;

namespace {

constexpr std::string_view kMatrixTag = "!!opencv-matrix";

constexpr const char* kAnchor = "a YAML anchor or alias";
constexpr const char* kTag = "a YAML tag other than !!opencv-matrix";
constexpr const char* kIndentation = "unexpected indentation";
constexpr const char* kListNotIndented = "a list indented no further than its key";
constexpr const char* kNoValue = "a key without a value";
constexpr const char* kColonInText = "unquoted text holding ':'";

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
        for (; more; more = nextContent(indent)) {
            in.skip(" ");
            if (indent != 0)
                return refuse(kIndentation);
            if (in.take("..."))
                return documentEnd() && heldObjects();
            const size_t start = in.position();
            Kind kind = Kind::Plain;
            if (!entry(kind) || !countObject(start, kind))
                return false;
        }
        return heldObjects();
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
        if (!scalar(false, value) || !countIn(data, start, value))
            return false;
        // A file that ends right after a matrix's value may have lost the
        // value's last digits.
        return (!data || !in.atEnd() || refuse(kCutShort)) && lineEnds();
    }

    // [ value, value, ... ] over one line or more; lines that go on with the
    // list are indented two further than its key.
    bool flowList(size_t keyIndent, MatrixFields* data)
    {
        return bracketList(
            data, [&] { return flowSpace(keyIndent + 2); },
            [&](std::string_view& value) { return scalar(true, value); });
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

} // namespace

std::string yamlRefusal(std::string_view text)
{
    return refusalOf<YamlCheck>(text);
}
