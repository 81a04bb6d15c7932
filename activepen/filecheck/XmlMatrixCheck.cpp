/*
 * Walks an OpenCV XML storage text once through XmlCheck, whose methods each consume one construct
 * and return false once TextCheck has recorded the first refusal. document reads the declaration
 * and the <opencv_storage> root and then entries until a closing tag. entry reads a body as a
 * matrix when the tag is typed or a child element follows it, and as plain values otherwise, and
 * counts it as an object so that the first must be a matrix. matrixBody feeds each field into
 * MatrixFields, while values and token read the words between tags, and space skips white space
 * and comments.
 */
#include "XmlMatrixCheck.h"

#include "MatrixText.h"

#include <algorithm>
#include <iterator>

using namespace matrixtext;

namespace {

constexpr std::string_view kMatrixType = "type_id=\"opencv-matrix\"";

constexpr const char* kTab = "a tab next to a comment's marks, which OpenCV's XML reader does not take";

// XML: the declaration, <opencv_storage>, then per object
// <name type_id="opencv-matrix"><rows>..</rows>..<data>..</data></name> or
// <name>values</name>; comments between any of them.
class XmlCheck : public TextCheck
{
public:
    explicit XmlCheck(std::string_view text) : TextCheck(text) {}

    bool document()
    {
        // The byte order mark is optional and taken silently.
        in.take(kByteOrderMark);
        if (!declaration() || !space() || !expect("<opencv_storage>"))
            return false;
        for (;;) {
            if (!space())
                return false;
            // Here "</" can only end the root; the expect below refuses any other name.
            if (in.startsWith("</"))
                break;
            const size_t start = in.position();
            Kind kind = Kind::Plain;
            if (!entry(kind) || !countObject(start, kind))
                return false;
        }
        if (!expect("</opencv_storage>") || !space())
            return false;
        // Once the root has closed, only white space and comments may follow.
        if (!in.atEnd())
            return refuse(kUnexpected);
        return heldObjects();
    }

private:
    bool declaration()
    {
        if (!expect("<?xml"))
            return false;
        // At least one white space must separate "<?xml" from the version, which must be exactly
        // "1.0" in double quotes.
        if (in.skip(kWhiteSpace) == 0)
            return refuseHere(kUnexpected);
        if (!expect("version=\"1.0\""))
            return false;
        // The encoding is optional; its value must have the shape of an element name, such as
        // UTF-8.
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
            // A tab is refused right after "<!--" and, below, right after "-->".
            if (in.peek() == '\t')
                return refuse(kTab);
            const size_t start = in.position();
            if (!in.skipPast("-->"))
                return refuse(kCutShort);
            const std::string_view comment = in.since(start);
            // Finds any control character in the comment other than tab, line feed or carriage
            // return; the refusal points at its own offset.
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
        // The name stops at white space, '/' or '>': "<a/>" gives "a", the loop does not run, and
        // take(">") fails at the '/'.
        name = in.until(" \t\r\n/>");
        if (!isName(name))
            return refuseAt(start, in.atEnd() ? kCutShort : kUnexpected);
        typed = false;
        // Each attribute needs white space before it, and only an exact type_id="opencv-matrix",
        // once, is taken; a second attribute of any kind is refused.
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
        // The closing name must match the opening one exactly; white space is allowed before '>'.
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
        // An untyped element whose body starts with a child element, as in <m><rows>, is still
        // read as a matrix.
        kind = typed || startsElement() ? Kind::Matrix : Kind::Plain;
        const bool body = kind == Kind::Matrix ? matrixBody(start) : values(nullptr);
        return body && closingTag(name);
    }

    bool matrixBody(size_t start)
    {
        MatrixFields fields(start);
        // The loop stops at the matrix's own closing tag, because matrixField consumes the closing
        // tag of each field.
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
        // A typed field, or a name other than rows, cols, dt and data, is refused at the field's
        // start.
        if (typed || !MatrixFields::knows(field))
            return refuseAt(start, kNotMatrix);
        if (field == "data") {
            if (const char* refused = fields.beginData())
                return refuseAt(start, refused);
            if (!values(&fields))
                return false;
        } else {
            // A sizing field holds a single token: in "<rows>3 4</rows>" the "4" makes
            // closingTag's expect("</") refuse it as unexpected.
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
            // A '<' that does not begin "</" starts a child element, which is nesting.
            if (in.peek() == '<')
                return refuse(kNesting);
            const size_t start = in.position();
            std::string_view value;
            if (!token(value))
                return false;
            if (!countIn(data, start, value))
                return false;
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
            // Quoted text stops at a quote, a line break or '<', so a string running over lines
            // fails the expect that follows.
            const std::string_view inner = in.until("\"\r\n<");
            if (!expect("\""))
                return false;
            if (!isText(inner))
                return refuseAt(start, kUnexpected);
        } else {
            const std::string_view word = in.until(" \t\r\n<");
            if (!isText(word) || word.find('"') != std::string_view::npos)
                return refuseAt(start, kUnexpected);
            // Only a word that readers take for a number is checked as one: "abc" passes, "012" is
            // refused as octal, and "1.2.3" as unexpected.
            if (const char* refused = startsNumber(word) ? numberRefusal(word) : nullptr)
                return refuseAt(start, refused);
        }
        // For quoted text the value includes its quotes.
        value = in.since(start);
        // A token must be followed by white space, a tag or the end; the end itself is left to the
        // caller to refuse as cut short.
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
            // An '&' must start one of the five named entities: "a&amp;b" passes, while "a&b"
            // fails.
            if (s[i] == '&' && std::none_of(std::begin(entities), std::end(entities), [&](std::string_view e) {
                    return s.substr(i, e.size()) == e;
                }))
                return false;
        }
        return true;
    }
};

} // namespace

std::string xmlRefusal(std::string_view text)
{
    return refusalOf<XmlCheck>(text);
}
