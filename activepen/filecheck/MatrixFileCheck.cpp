#include "MatrixFileCheck.h"

#include "JsonMatrixCheck.h"
#include "MatrixText.h"
#include "XmlMatrixCheck.h"
#include "YamlMatrixCheck.h"

namespace {

constexpr const char* kNulByte = "a NUL byte";
constexpr const char* kLoneReturn = "a carriage return without a line feed";

} // namespace

std::string MatrixFileCheck::refusalOf(std::string_view text)
{
    using matrixtext::atLine;
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        return atLine(text, nul, kNulByte);
    // OpenCV's readers end a line at a lone carriage return and drop the
    // rest of it, which the check would still read.
    for (size_t r = text.find('\r'); r != std::string_view::npos; r = text.find('\r', r + 1))
        if (r + 1 == text.size() || text[r + 1] != '\n')
            return atLine(text, r, kLoneReturn);
    // OpenCV tells the formats apart by how the text begins.
    std::string_view start = text;
    if (start.substr(0, matrixtext::kByteOrderMark.size()) == matrixtext::kByteOrderMark)
        start.remove_prefix(matrixtext::kByteOrderMark.size());
    if (start.substr(0, 5) == "<?xml")
        return xmlRefusal(text);
    if (start.substr(0, 5) == "%YAML")
        return yamlRefusal(text);
    if (start.substr(0, 1) == "{")
        return jsonRefusal(text);
    return "no XML, YAML or JSON header";
}
