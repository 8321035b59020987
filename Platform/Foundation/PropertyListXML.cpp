/*
 * Turns XML property-list text into PropertyList values, using libxml2 for the markup and checking
 * the property-list structure itself. `read` checks a file's type and size, loads it whole and
 * hands it to `parse`, which checks the size again, builds the document tree and passes the single
 * value inside <plist> to the recursive `value`. The results are built from copied text, so
 * nothing returned points into the tree, which is freed when `parse` returns or throws. Malformed
 * content leaves through `fail`, so a caller gets a complete value or an exception.
 */
#include "Platform/Foundation/PropertyListXML.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "Platform/Foundation/Error.hpp"

namespace platform::PropertyListXML {

namespace {

// 33,554,432 bytes, which also fits an int, so the length cast for xmlReadMemory in `parse` loses
// nothing.
constexpr std::size_t kMaximumSize = 32U << 20;
constexpr int kMaximumDepth = 64;

// Being noreturn lets `value` end in a call to it without returning anything.
[[noreturn]] void fail(const std::string& what) {
    throw Error("NSCocoaErrorDomain", 3840, {{kLocalizedDescriptionKey, std::string("Property list: ") + what}});
}

// The view borrows the node's own name, so it must not outlive the document. libxml2 keeps any
// namespace prefix apart from this name.
std::string_view name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

bool isElement(const xmlNode* node) { return node->type == XML_ELEMENT_NODE; }

/// Elements only; comments and white space between them are skipped, other text is refused.
const xmlNode* nextElement(const xmlNode* node) {
    // The search starts at `node` itself, so callers pass `->next` to move on; null means the
    // siblings ran out.
    for (; node; node = node->next) {
        if (isElement(node)) return node;
        if (node->type == XML_ENTITY_REF_NODE || (node->type == XML_TEXT_NODE && !xmlIsBlankNode(node)))
            fail("text outside a value");
    }
    return nullptr;
}

// Joins the element's direct text and CDATA pieces. A comment between them is dropped: "a<!-- x
// -->b" gives "ab". An empty element gives an empty string.
std::string text(const xmlNode* node) {
    std::string out;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content) out += reinterpret_cast<const char*>(child->content);
        } else if (isElement(child)) {
            fail("an element inside <" + std::string(name(node)) + ">");
        } else if (child->type == XML_ENTITY_REF_NODE) {
            // Entities are left unsubstituted, so a reference to a declared one stays a node of
            // its own; refusing it keeps its text from vanishing silently.
            fail("an entity reference");
        }
    }
    return out;
}

std::string trimmed(const std::string& value) {
    const auto first = value.find_first_not_of(" \t\r\n");
    // Without this return, substr would be given npos as its start and throw std::out_of_range.
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
}

// Collects six bits per character and emits three bytes after every fourth. "TWFu" has digits 19,
// 22, 5 and 46, which make 0x4D616E, the bytes of "Man". White space may stand anywhere, as
// property lists wrap long data.
PropertyList::Data base64(const std::string& value) {
    PropertyList::Data out;
    std::uint32_t bits = 0;
    int count = 0;
    bool ended = false;
    for (const char c : value) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        else if (c == '=') {
            ended = true;
            continue;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        else
            fail("a character that is not Base64 in <data>");
        // Only white space and further '=' may follow the first '='.
        if (ended) fail("Base64 after its padding in <data>");
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // A lone leftover digit carries six bits, too few for a byte.
    if (count == 1) fail("truncated Base64 in <data>");
    // Two digits hold 12 bits, of which the low four are filler: "TQ==" gives 1232, and 1232 >> 4
    // is 77, 'M'.
    if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
    // Three digits hold 18 bits, the low two being filler, so two bytes come out.
    if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

// Converts one element, recursing for containers. The top value has depth 1, so depth 64 is
// accepted and 65 refused, which bounds the stack used here.
PropertyList value(const xmlNode* node, int depth) {
    if (depth > kMaximumDepth) fail("nested deeper than 64 levels");
    const std::string_view kind = name(node);
    if (kind == "dict") {
        PropertyList::Dictionary dictionary;
        for (const xmlNode* child = nextElement(node->children); child; child = nextElement(child->next)) {
            if (name(child) != "key") fail("a <dict> entry without its <key>");
            std::string key = text(child);
            const xmlNode* item = nextElement(child->next);
            if (!item) fail("a <key> without a value");
            // A repeated key replaces the earlier value, so the last one wins.
            dictionary.insert_or_assign(std::move(key), value(item, depth + 1));
            // Steps onto the value, so the loop's advance lands on the next key rather than
            // reading this value as one.
            child = item;
        }
        return dictionary;
    }
    if (kind == "array") {
        PropertyList::Array array;
        for (const xmlNode* child = nextElement(node->children); child; child = nextElement(child->next))
            array.push_back(value(child, depth + 1));
        return array;
    }
    // Text is kept untrimmed here, unlike in the numeric and Boolean elements, since white space
    // belongs to a string.
    if (kind == "string" || kind == "date") return text(node);
    if (kind == "true" || kind == "false") {
        if (!trimmed(text(node)).empty()) fail("text inside <" + std::string(kind) + "/>");
        return kind == "true";
    }
    if (kind == "integer") {
        const std::string digits = trimmed(text(node));
        std::int64_t number = 0;
        const char* end = digits.data() + digits.size();
        // from_chars accepts no leading '+', so it is stepped over. It ignores the locale, and an
        // out-of-range number comes back as an error rather than a clamped value.
        const auto [at, error] = std::from_chars(digits.data() + (digits.starts_with('+') ? 1 : 0), end, number);
        // Comparing `at` with `end` refuses trailing characters: "12px" stops after "12".
        if (digits.empty() || error != std::errc() || at != end) fail("an <integer> that is no 64-bit integer");
        return number;
    }
    if (kind == "real") {
        const std::string digits = trimmed(text(node));
        double number = 0;
        const char* end = digits.data() + digits.size();
        const auto [at, error] = std::from_chars(digits.data() + (digits.starts_with('+') ? 1 : 0), end, number);
        // from_chars also reads "inf" and "nan" successfully, so finiteness needs its own test.
        if (digits.empty() || error != std::errc() || at != end || !std::isfinite(number))
            fail("a <real> that is no finite number");
        return number;
    }
    if (kind == "data") return base64(text(node));
    fail("an unknown element <" + std::string(kind) + ">");
}

} // namespace

PropertyList parse(std::string_view document) {
    if (document.size() > kMaximumSize) fail("larger than 32 MiB");
    // No entity substitution, no DTD loading, no network.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The deleter frees the tree on every exit, including a `fail` deep inside `value`. The node
    // pointers below are valid only while `doc` lives.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr, options), xmlFreeDoc);
    if (!doc) fail("not a well-formed XML document");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || name(root) != "plist") fail("no <plist> element");
    const xmlNode* top = nextElement(root->children);
    if (!top) fail("an empty <plist>");
    // This call also refuses stray text after the value, through `nextElement`.
    if (nextElement(top->next)) fail("more than one value in <plist>");
    return value(top, 1);
}

PropertyList read(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form reports a missing or inaccessible path as false instead of throwing a
    // filesystem error.
    if (!std::filesystem::is_regular_file(path, error))
        throw Error("NSCocoaErrorDomain", 260,
                    {{kLocalizedDescriptionKey, "No such property-list file: " + path.string()}});
    const auto size = std::filesystem::file_size(path, error);
    // Checked before loading, so an oversized file is never pulled into memory.
    if (error || size > kMaximumSize) fail("larger than 32 MiB or unreadable");
    std::ifstream in(path, std::ios::binary);
    std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets failbit, leaving `document` empty; it is caught here rather than reported
    // as malformed XML.
    if (!in.good() && !in.eof())
        throw Error("NSCocoaErrorDomain", 256, {{kLocalizedDescriptionKey, "Cannot read " + path.string()}});
    return parse(document);
}

} // namespace platform::PropertyListXML
