/*
 * Checks a lens file's JSON text before OpenCV reads it. JsonCheck moves the shared cursor in
 * through object, member, key and scalar, and skips white space and comments between tokens. A
 * member opened by a brace goes to matrix, which gathers its fields into MatrixFields and judges
 * them with complete after the closing brace. Each step returns false once a refuse helper has
 * noted the reason and place, and jsonRefusal returns that refusal, empty when the text passes.
 */
#include "JsonMatrixCheck.h"

#include "MatrixText.h"

using namespace matrixtext;

namespace {

// JSON: { "name": { "type_id": "opencv-matrix", "rows": 3, "cols": 3,
// "dt": "d", "data": [ ... ] }, "name": value, ... }, with comments.
class JsonCheck : public TextCheck
{
public:
    explicit JsonCheck(std::string_view text) : TextCheck(text) {}

    bool document()
    {
        in.take(kByteOrderMark);
        const bool read = object([&](size_t start) {
            Kind kind = Kind::Plain;
            return member(kind) && countObject(start, kind);
        });
        // Trailing white space and comments are allowed; any other text after the closing brace is
        // refused.
        if (!read || !space())
            return false;
        if (!in.atEnd())
            return refuse(kUnexpected);
        return heldObjects();
    }

private:
    // White space and comments.
    bool space()
    {
        // Loops because white space and comments may alternate; an unclosed block comment is
        // refused as cut short.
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

    // { "key": value, ... }, with `member` taking each from where it starts.
    template <typename Member>
    bool object(Member member)
    {
        if (!expect("{") || !space())
            return false;
        // An empty object passes; a trailing comma, as in {"a": 1,}, is refused because key finds
        // no opening quote.
        if (!in.startsWith("}")) {
            do {
                if (!space() || !member(in.position()) || !space())
                    return false;
            } while (in.take(","));
        }
        return in.take("}") || refuseHere(kUnexpected);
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
        // OpenCV's reader takes no escape in a key as it does in a value.
        if (name.empty() || name.find('\\') != std::string_view::npos)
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
        // Any member value that opens with a brace is read as a matrix, so the top level holds no
        // other kind of object.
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
        const bool read = object([&](size_t start) {
            std::string_view field;
            return key(field) && matrixField(field, start, fields);
        });
        return read && complete(fields);
    }

    bool matrixField(std::string_view field, size_t start, MatrixFields& fields)
    {
        std::string_view value;
        if (field == "data") {
            if (const char* refused = fields.beginData())
                return refuseAt(start, refused);
            // Only a bracket list is matrix data. A quoted string is still scanned so that a
            // malformed one is reported as such, and every other value is refused as no list.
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
            // The scalar keeps its quotes, so the type must be exactly the quoted opencv-matrix; a
            // binary type gets its own refusal.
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
        return bracketList(
            data, [&] { return space(); }, [&](std::string_view& value) { return scalar(value); });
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
        // An unquoted value ends at white space, a separator or a slash, so a comment right after
        // it ends it; one that runs to the end of the text is refused as cut short.
        value = in.until(" \t\r\n,]}/");
        if (value == "true" || value == "false")
            return true;
        const char* refused = numberRefusal(value);
        return !refused || refuseAt(start, in.atEnd() ? kCutShort : refused);
    }
};

} // namespace

std::string jsonRefusal(std::string_view text)
{
    return refusalOf<JsonCheck>(text);
}
