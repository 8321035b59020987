/*
 * Builds a TrueType font in memory from pictures written as text rows. makeFace turns each picture
 * into square dots in font units and gives it an index; the table functions then serialise that
 * one shared Face through Writer's big-endian appends. buildFont collects the tables by tag, lays
 * out the directory and patches the whole-file checksum in last. The glyph order in Face is what
 * the outlines, offsets, metrics and character map agree on, so all of them must be written from
 * the same Face.
 */
#include "Platform/UI/DotMatrixFont.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace platform::dotmatrix {

namespace {

// ---- The glyphs ---------------------------------------------------------------------------------
// Rows from the top: 0…6 stand on the baseline, 7 and 8 hang below it; '#' is a dot. Rows left
// out are empty.

struct GlyphRows {
    char32_t codePoint;
    // Rows missing from an initialiser become null pointers, which makeGlyph skips; a blank glyph
    // such as the space is therefore just an empty list.
    std::array<const char*, 9> rows;
};

// clang-format off
const GlyphRows kGlyphs[] = {
    {U' ', {}},
    {U'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {U'"', {".#.#.", ".#.#.", ".#.#."}},
    {U'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
    {U'$', {"..#..", ".####", "#.#..", ".###.", "..#.#", "####.", "..#.."}},
    {U'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
    {U'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
    {U'\'', {"..#..", "..#..", ".#..."}},
    {U'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {U')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
    {U'*', {".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."}},
    {U'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {U',', {".....", ".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {U'-', {".....", ".....", ".....", "#####"}},
    {U'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {U'/', {".....", "....#", "...#.", "..#..", ".#...", "#...."}},
    {U'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {U'1', {"..#..", ".##..", "#.#..", "..#..", "..#..", "..#..", "#####"}},
    {U'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {U'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {U'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {U'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {U'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {U'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {U'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {U'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {U':', {".....", ".##..", ".##..", ".....", ".##..", ".##.."}},
    {U';', {".....", ".##..", ".##..", ".....", ".##..", "..#..", ".#..."}},
    {U'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
    {U'=', {".....", ".....", "#####", ".....", "#####"}},
    {U'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
    {U'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {U'@', {".###.", "#...#", "....#", ".##.#", "#.#.#", "#.#.#", ".###."}},
    {U'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {U'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {U'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {U'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {U'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {U'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {U'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {U'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {U'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {U'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {U'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {U'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {U'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {U'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {U'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {U'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {U'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {U'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {U'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {U'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {U'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {U'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {U'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {U'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {U'Y', {"#...#", "#...#", "#...#", ".#.#.", "..#..", "..#..", "..#.."}},
    {U'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {U'[', {".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###."}},
    {U'\\', {".....", "#....", ".#...", "..#..", "...#.", "....#"}},
    {U']', {".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###."}},
    {U'^', {"..#..", ".#.#.", "#...#"}},
    {U'_', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
    {U'`', {".#...", "..#..", "...#."}},
    {U'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
    {U'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."}},
    {U'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###."}},
    {U'd', {"....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"}},
    {U'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {U'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."}},
    {U'g', {".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
    {U'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {U'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
    {U'j', {"...#.", ".....", "..##.", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {U'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
    {U'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {U'm', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#", "#.#.#"}},
    {U'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {U'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {U'p', {".....", ".....", "####.", "#...#", "#...#", "#...#", "####.", "#....", "#...."}},
    {U'q', {".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", "....#"}},
    {U'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {U's', {".....", ".....", ".####", "#....", ".###.", "....#", "####."}},
    {U't', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."}},
    {U'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
    {U'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {U'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."}},
    {U'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
    {U'y', {".....", ".....", "#...#", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
    {U'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"}},
    {U'{', {"...##", "..#..", "..#..", ".#...", "..#..", "..#..", "...##"}},
    {U'|', {"..#..", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {U'}', {"##...", "..#..", "..#..", "...#.", "..#..", "..#..", "##..."}},
    {U'~', {".....", ".....", ".#...", "#.#.#", "...#."}},
    {U'\u00a0', {}},
    {U'\u00b0', {".##..", "#..#.", "#..#.", ".##.."}},
    {U'\u00b7', {".....", ".....", ".....", ".##..", ".##.."}},
    {U'\u00d7', {".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
    {U'\u2022', {".....", ".....", ".###.", ".###.", ".###."}},
    {U'\u2026', {".....", ".....", ".....", ".....", ".....", ".....", "#.#.#"}},
    {U'\u2190', {".....", "..#..", ".#...", "#####", ".#...", "..#.."}},
    {U'\u2192', {".....", "..#..", "...#.", "#####", "...#.", "..#.."}},
    {U'\u2212', {".....", ".....", ".....", "#####"}},
    {U'\u221e', {".....", ".....", ".#.#.", "#.#.#", "#.#.#", ".#.#."}},
    {U'\u25b2', {".....", "..#..", "..#..", ".###.", ".###.", "#####"}},
    {U'\u25b6', {"#....", "##...", "###..", "####.", "###..", "##...", "#...."}},
    {U'\u25bc', {".....", "#####", ".###.", ".###.", "..#..", "..#.."}},
    {U'\u25c0', {"....#", "...##", "..###", ".####", "..###", "...##", "....#"}},
    {U'\u266d', {"#....", "#....", "#.##.", "##..#", "#..#.", "#.#..", "##..."}},
    {U'\u266f', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
};
// clang-format on

// The empty box drawn for a character the face lacks when no other family has it either.
constexpr std::array<const char*, 9> kNotDef{"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"};

// Cells are six dots wide but only five columns are drawn; the sixth is split into the side
// bearings.
constexpr int kColumns = 5;
constexpr int kRowsAboveBaseline = 7;
// A dot fills most of its place; the rest is the gap that shows the matrix at larger sizes.
constexpr int kDotInset = 6;

// A rectangle in font units with y growing upwards from the baseline, so parts below the baseline
// are negative.
struct Box {
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// Each dot becomes a closed contour of its own in the font. The bounds stay all zero for a glyph
// without dots.
struct Glyph {
    std::vector<Box> dots;
    Box bounds;
};

// Converts rows counted downwards into boxes measured upwards from the baseline, then takes their
// union as the bounds.
Glyph makeGlyph(const std::array<const char*, 9>& rows) {
    Glyph glyph;
    for (int row = 0; row < 9; ++row) {
        const char* line = rows[static_cast<std::size_t>(row)];
        if (line == nullptr) continue;
        // The terminator check lets a row be shorter than five characters without reading past its
        // end.
        for (int column = 0; column < kColumns && line[column] != '\0'; ++column) {
            if (line[column] != '#') continue;
            // Half a dot of side bearing each side centres the five columns in the cell.
            const int left = kDot / 2 + column * kDot;
            // Row 6 gives 0 and so rests on the baseline; row 0 gives 600 and row 8 gives -200,
            // below it.
            const int bottom = (kRowsAboveBaseline - 1 - row) * kDot;
            // For the top dot of '!', row 0 and column 2, left is 250 and bottom is 600, so the
            // inset of 6 leaves the box 256, 606 to 344, 694. Neighbouring dots are thus 12 units
            // apart.
            glyph.dots.push_back({left + kDotInset, bottom + kDotInset, left + kDot - kDotInset, bottom + kDot - kDotInset});
        }
    }
    // A blank glyph has no first dot to start the union from, so its bounds keep their zeros.
    if (!glyph.dots.empty()) {
        glyph.bounds = glyph.dots.front();
        for (const Box& dot : glyph.dots) {
            glyph.bounds.xMin = std::min(glyph.bounds.xMin, dot.xMin);
            glyph.bounds.yMin = std::min(glyph.bounds.yMin, dot.yMin);
            glyph.bounds.xMax = std::max(glyph.bounds.xMax, dot.xMax);
            glyph.bounds.yMax = std::max(glyph.bounds.yMax, dot.yMax);
        }
    }
    return glyph;
}

// ---- Writing the TrueType file -------------------------------------------------------------------

class Writer {
public:
    // Writes the low eight bits only; the wider writers rely on this mask to drop the higher bits.
    void u8(int value) { bytes_.push_back(static_cast<char>(value & 0xff)); }
    // High byte first, as TrueType stores all its numbers. Values above 65535 lose their upper
    // bits silently, so callers must stay in range.
    void u16(int value) {
        u8(value >> 8);
        u8(value);
    }
    // Masking gives the two's complement form: -200 becomes 0xFF38.
    void i16(int value) { u16(value & 0xffff); }
    void u32(std::uint32_t value) {
        u16(static_cast<int>(value >> 16));
        u16(static_cast<int>(value & 0xffff));
    }
    // Reads exactly four characters, so the name must have at least four.
    void tag(const char* name) {
        for (int i = 0; i < 4; ++i) u8(name[i]);
    }
    void zeros(int count) {
        for (int i = 0; i < count; ++i) u8(0);
    }
    // Pads relative to the start of this writer, so it aligns a table within the file only if the
    // table itself starts on a four-byte boundary.
    void pad4() {
        while (bytes_.size() % 4 != 0) u8(0);
    }
    void append(const std::string& other) { bytes_ += other; }
    // Overwrites four bytes that are already there, high byte first; it does not grow the buffer,
    // so at + 4 must not exceed the size.
    void put32At(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    }
    std::size_t size() const { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Sums the data as big-endian 32-bit words, wrapping modulo 2^32. Bytes past the end count as
// zero, so a table gives the same sum with or without its padding: 00 00 00 01 02 sums to 1 +
// 0x02000000 = 0x02000001.
std::uint32_t checksum(const std::string& data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t at = i + k;
            // The cast to unsigned char stops bytes of 0x80 and above from being sign-extended
            // over the rest of the word.
            word = (word << 8) | (at < data.size() ? static_cast<unsigned char>(data[at]) : 0u);
        }
        sum += word;
    }
    return sum;
}

// A glyph's position in the vector is its index in the font, so reordering or removing an entry
// changes what the map and every per-glyph table mean.
struct Face {
    std::vector<Glyph> glyphs;            // 0 is .notdef
    std::map<char32_t, int> glyphOfCode;  // character → glyph index
};

Face makeFace() {
    Face face;
    // The empty box must go in first, because TrueType uses glyph 0 for characters the font does
    // not map.
    face.glyphs.push_back(makeGlyph(kNotDef));
    for (const GlyphRows& entry : kGlyphs) {
        // The size before the push is the index the glyph is about to get: the space becomes 1,
        // '!' 2 and 'A' 34. If a code point were listed twice, the later picture would win and the
        // earlier would stay in the font unmapped.
        face.glyphOfCode[entry.codePoint] = static_cast<int>(face.glyphs.size());
        face.glyphs.push_back(makeGlyph(entry.rows));
    }
    return face;
}

// Built on first use; the static's initialisation runs once even when several threads arrive
// together.
const Face& face() {
    static const Face made = makeFace();
    return made;
}

// Returns the outlines and appends to offsets where each one starts, plus a final end offset, so
// there is one more offset than there are glyphs. The caller must pass an empty vector, as its
// entries become the loca table unchanged.
std::string glyfTable(const Face& face, std::vector<std::uint32_t>& offsets) {
    Writer out;
    for (const Glyph& glyph : face.glyphs) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        // A blank glyph writes nothing, so its offset equals the next one; that zero length is how
        // the format marks a glyph with no outline.
        if (glyph.dots.empty()) continue;
        // A count of zero or more marks a simple outline; a negative one would mean a composite
        // glyph.
        out.i16(static_cast<int>(glyph.dots.size()));
        out.i16(glyph.bounds.xMin);
        out.i16(glyph.bounds.yMin);
        out.i16(glyph.bounds.xMax);
        out.i16(glyph.bounds.yMax);
        // Contours are described by the index of their last point. With four corners to a dot,
        // they end at points 3, 7, 11 and so on.
        for (std::size_t i = 0; i < glyph.dots.size(); ++i) out.u16(static_cast<int>(4 * i + 3));
        out.u16(0); // no instructions
        const std::size_t points = 4 * glyph.dots.size();
        for (std::size_t i = 0; i < points; ++i) out.u8(0x01); // on the curve, coordinates as 16-bit deltas
        // Clockwise (the filled side on the right): up the left side, along the top, down the right.
        std::vector<std::pair<int, int>> corners;
        for (const Box& dot : glyph.dots) {
            corners.emplace_back(dot.xMin, dot.yMin);
            corners.emplace_back(dot.xMin, dot.yMax);
            corners.emplace_back(dot.xMax, dot.yMax);
            corners.emplace_back(dot.xMax, dot.yMin);
        }
        // Coordinates are stored as differences from the previous point, starting from 0 and
        // running on across contours: first every x, then every y. The box 256, 606 to 344, 694 as
        // a first dot gives x deltas 256, 0, 88, 0 and y deltas 606, 88, 0, -88.
        int previous = 0;
        for (const auto& [x, y] : corners) {
            out.i16(x - previous);
            previous = x;
        }
        // The y values form a separate run that also starts from 0, so the last x must not carry
        // over.
        previous = 0;
        for (const auto& [x, y] : corners) {
            out.i16(y - previous);
            previous = y;
        }
        // Keeps each outline's start on a four-byte boundary and the table's length a multiple of
        // four.
        out.pad4();
    }
    // The end of the last glyph, without which its length could not be worked out.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    return out.bytes();
}

// Maps characters to glyph indexes. The codes come out of a std::map in ascending order, which the
// format requires because readers search the segments by their end codes.
std::string cmapTable(const Face& face) {
    // Format 4, one segment per character (the faces are small), then the closing 0xFFFF segment.
    std::vector<std::pair<char32_t, int>> codes;
    // Format 4 holds 16-bit codes and 0xFFFF is taken by the closing segment, so characters from
    // there up are left out of the map.
    for (const auto& [code, glyph] : face.glyphOfCode)
        if (code <= 0xfffe) codes.emplace_back(code, glyph);
    const int segments = static_cast<int>(codes.size()) + 1;
    // Search hints for readers: the largest power of two not above the segment count, doubled, and
    // its exponent. The 111 characters and the closing segment make 112 segments, giving 128, 6
    // and a remainder of 224 - 128 = 96.
    int searchRange = 2;
    int entrySelector = 0;
    while (searchRange * 2 <= segments * 2) {
        searchRange *= 2;
        ++entrySelector;
    }
    Writer sub;
    // Fourteen bytes of header, two of padding, and four 16-bit arrays with one entry per segment:
    // 16 + 8 × 112 = 912.
    const int length = 16 + 8 * segments;
    sub.u16(4);
    sub.u16(length);
    sub.u16(0); // language
    sub.u16(segments * 2);
    sub.u16(searchRange);
    sub.u16(entrySelector);
    sub.u16(segments * 2 - searchRange);
    // End codes come before start codes in this format. Each segment covers a single character, so
    // both arrays hold the same values.
    for (const auto& [code, glyph] : codes) sub.u16(static_cast<int>(code));
    sub.u16(0xffff);
    sub.u16(0); // reserved pad
    for (const auto& [code, glyph] : codes) sub.u16(static_cast<int>(code));
    sub.u16(0xffff);
    // The reader adds this delta to the code modulo 65536 to get the glyph. For 'A', 34 - 65 = -31
    // is stored as 65505, and 65 + 65505 wraps round to 34.
    for (const auto& [code, glyph] : codes) sub.u16((glyph - static_cast<int>(code)) & 0xffff);
    // For the closing segment, 0xFFFF + 1 wraps to 0, the empty box.
    sub.u16(1);
    // A zero here tells the reader to use the delta alone, with no glyph array to look in.
    for (int i = 0; i < segments; ++i) sub.u16(0); // idRangeOffset

    Writer out;
    out.u16(0); // version
    out.u16(2); // subtables: Unicode, and Windows Unicode BMP, both the same data
    out.u16(0);
    out.u16(3);
    // Both encoding records hold offset 20, just past the 4-byte header and two 8-byte records, so
    // the subtable is appended only once.
    out.u32(4 + 2 * 8);
    out.u16(3);
    out.u16(1);
    out.u32(4 + 2 * 8);
    out.append(sub.bytes());
    return out.bytes();
}

// Writes the strings and the records that point into them side by side, then joins them. Records
// must be sorted, and as platform, encoding and language are constant, the list above them has to
// stay in ascending id order.
std::string nameTable() {
    const std::pair<int, std::string> names[] = {{1, kFamily},
                                                 {2, "Regular"},
                                                 {3, std::string(kFamily) + " Regular"},
                                                 {4, kFamily},
                                                 {5, "Version 1.0"},
                                                 {6, "KestrixLCD-Regular"}};
    Writer strings;
    Writer records;
    for (const auto& [id, text] : names) {
        const std::size_t start = strings.size();
        for (const char c : text) strings.u16(static_cast<unsigned char>(c)); // UTF-16BE of ASCII
        records.u16(3);     // Windows
        records.u16(1);     // Unicode BMP
        records.u16(0x409); // English
        records.u16(id);
        // Lengths and offsets count bytes, two per character. The 11-letter family name takes 22
        // bytes, so the next record starts at 22 and \"Regular\" has length 14.
        records.u16(static_cast<int>(strings.size() - start));
        records.u16(static_cast<int>(start));
    }
    Writer out;
    const int count = static_cast<int>(std::size(names));
    out.u16(0);
    out.u16(count);
    // Where the strings begin: the 6-byte header plus six 12-byte records puts them at 78.
    out.u16(6 + 12 * count);
    out.append(records.bytes());
    out.append(strings.bytes());
    return out.bytes();
}

// Assembles the whole file: the tables first, then the directory that locates them, then the one
// field that depends on every byte.
QByteArray buildFont() {
    const Face& made = face();
    const int glyphCount = static_cast<int>(made.glyphs.size());
    int maxPoints = 0;
    int maxContours = 0;
    // The box declared for the whole font is the full cell with its descender space, not the union
    // of the glyphs. It encloses every dot, as these reach only from -194 to 694 in height.
    Box all{0, -2 * kDot, kAdvance, kRowsAboveBaseline * kDot};
    for (const Glyph& glyph : made.glyphs) {
        maxContours = std::max(maxContours, static_cast<int>(glyph.dots.size()));
        // Each dot is one contour of four points, so the 20 dots of the empty box count as 20
        // contours and 80 points.
        maxPoints = std::max(maxPoints, 4 * static_cast<int>(glyph.dots.size()));
    }
    constexpr int ascent = kRowsAboveBaseline * kDot;
    constexpr int descent = 2 * kDot;

    // The map's byte order is also the order the directory needs, with capitals first, so \"OS/2\"
    // precedes \"cmap\".
    std::map<std::string, std::string> tables;
    std::vector<std::uint32_t> offsets;
    // This must run before loca is written, since it fills the offsets that table stores.
    tables["glyf"] = glyfTable(made, offsets);
    {
        Writer loca;
        for (const std::uint32_t offset : offsets) loca.u32(offset);
        tables["loca"] = loca.bytes();
    }
    {
        Writer head;
        head.u32(0x00010000);
        head.u32(0x00010000); // revision 1.0
        head.u32(0);          // checkSumAdjustment, filled in last
        head.u32(0x5F0F3CF5);
        head.u16(0x000B); // baseline at 0, left side bearing at 0, integer scaling
        head.u16(kUnitsPerEm);
        // Zero dates keep the bytes the same from one run to the next.
        head.zeros(16); // created, modified
        head.i16(all.xMin);
        head.i16(all.yMin);
        head.i16(all.xMax);
        head.i16(all.yMax);
        head.u16(0); // macStyle
        head.u16(6); // lowest readable size
        head.i16(2);
        // Must agree with loca, which is written as plain 32-bit byte offsets; the short form
        // would hold halved 16-bit ones.
        head.i16(1); // long loca offsets
        head.i16(0);
        tables["head"] = head.bytes();
    }
    {
        Writer hhea;
        hhea.u32(0x00010000);
        hhea.i16(ascent);
        hhea.i16(-descent);
        hhea.i16(0);
        hhea.u16(kAdvance);
        hhea.i16(0);
        hhea.i16(0);
        hhea.i16(kAdvance);
        hhea.i16(1);
        hhea.i16(0);
        hhea.i16(0);
        hhea.zeros(8);
        hhea.i16(0);
        // The number of full records in hmtx. It equals the glyph count because every glyph gets
        // its own advance and bearing there.
        hhea.u16(glyphCount);
        tables["hhea"] = hhea.bytes();
    }
    {
        Writer hmtx;
        for (const Glyph& glyph : made.glyphs) {
            hmtx.u16(kAdvance);
            // The bearing equals the outline's left edge, which keeps the dots at the x positions
            // makeGlyph gave them.
            hmtx.i16(glyph.dots.empty() ? 0 : glyph.bounds.xMin);
        }
        tables["hmtx"] = hmtx.bytes();
    }
    {
        Writer maxp;
        maxp.u32(0x00010000);
        maxp.u16(glyphCount);
        maxp.u16(maxPoints);
        maxp.u16(maxContours);
        maxp.u16(0);
        maxp.u16(0);
        maxp.u16(2);
        maxp.zeros(18);
        tables["maxp"] = maxp.bytes();
    }
    {
        Writer os2;
        os2.u16(4);
        os2.i16(kAdvance);
        os2.u16(400); // regular weight
        os2.u16(5);   // normal width
        os2.u16(0);   // installable
        // Subscripts and superscripts are 70 percent of the cell and em, 420 by 630 units;
        // subscripts drop one dot and superscripts rise three. The strikeout line after them is
        // one dot thick at a height of three dots.
        os2.i16(kAdvance * 7 / 10);
        os2.i16(kUnitsPerEm * 7 / 10);
        os2.i16(0);
        os2.i16(kDot);
        os2.i16(kAdvance * 7 / 10);
        os2.i16(kUnitsPerEm * 7 / 10);
        os2.i16(0);
        os2.i16(3 * kDot);
        os2.i16(kDot);
        os2.i16(3 * kDot);
        os2.i16(0); // family class
        const int panose[10] = {2, 0, 5, 9, 0, 0, 0, 0, 0, 0}; // text, monospaced
        for (const int each : panose) os2.u8(each);
        os2.u32(0x00000003); // Basic Latin, Latin-1
        os2.u32(0);
        os2.u32(0);
        os2.u32(0);
        os2.tag("KSTX");
        os2.u16(0x00C0); // regular, typographic metrics
        os2.u16(0x20);
        os2.u16(0xffff);
        // The typographic, Windows and hhea heights all describe the same 700 above and 200 below,
        // so line spacing does not depend on which set a platform reads. The Windows descent is
        // written as a positive number, the others as negative.
        os2.i16(ascent);
        os2.i16(-descent);
        os2.i16(0);
        os2.u16(ascent);
        os2.u16(descent);
        os2.u32(1); // Latin 1
        os2.u32(0);
        os2.i16(5 * kDot); // x height
        os2.i16(ascent);   // cap height
        os2.u16(0);
        os2.u16(0x20);
        os2.u16(1);
        tables["OS/2"] = os2.bytes();
    }
    {
        Writer post;
        // Version 3.0 of this table carries no glyph names, so nothing but the fixed header
        // follows.
        post.u32(0x00030000);
        post.u32(0);
        post.i16(-kDot);
        post.i16(kDot / 2);
        post.u32(1); // fixed pitch
        post.zeros(16);
        tables["post"] = post.bytes();
    }
    tables["cmap"] = cmapTable(made);
    tables["name"] = nameTable();

    // The table directory, tables in tag order, each on a four-byte boundary.
    const int count = static_cast<int>(tables.size());
    // The same kind of search hints as in cmap, here for ten tables: the largest power of two is
    // 8, giving 128, 3 and 160 - 128 = 32.
    int searchRange = 1;
    int entrySelector = 0;
    while (searchRange * 2 <= count) {
        searchRange *= 2;
        ++entrySelector;
    }
    Writer out;
    out.u32(0x00010000);
    out.u16(count);
    out.u16(searchRange * 16);
    out.u16(entrySelector);
    out.u16(count * 16 - searchRange * 16);
    // The data starts after the 12-byte header and ten 16-byte entries, at 172, which is already a
    // multiple of four.
    std::size_t offset = 12 + 16 * static_cast<std::size_t>(count);
    std::size_t headOffset = 0;
    for (const auto& [tag, data] : tables) {
        out.tag(tag.c_str());
        out.u32(checksum(data));
        out.u32(static_cast<std::uint32_t>(offset));
        // The true length is recorded, while the next offset is rounded up to four: a table of 5
        // bytes advances it by 8. The loop below must pad in the same way and order, or the
        // offsets would point at the wrong data.
        out.u32(static_cast<std::uint32_t>(data.size()));
        if (tag == "head") headOffset = offset;
        offset += (data.size() + 3) / 4 * 4;
    }
    for (const auto& [tag, data] : tables) {
        out.append(data);
        out.pad4();
    }
    Writer font = out;
    // The field sits 8 bytes into head, after the version and revision. It is computed from the
    // file with the field still zero, so that a reader who zeroes it gets the same sum; the
    // unsigned subtraction may wrap.
    font.put32At(headOffset + 8, 0xB1B0AFBAu - checksum(out.bytes()));
    // QByteArray copies the bytes here, so the result outlives the local writer.
    return QByteArray(font.bytes().data(), static_cast<qsizetype>(font.size()));
}

} // namespace

const QByteArray& fontData() {
    static const QByteArray data = buildFont();
    return data;
}

} // namespace platform::dotmatrix
