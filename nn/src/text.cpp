// Reading the model text: a strict scanner for the top-level object that decodes the
// large "trainable_params" member straight from the text (base64 into floats, escapes
// undone on the fly), and hands the small members to the JSON library as spans.
#include "internal.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace quenvald::nn
{
// Leaves by exception and does not return, so callers carry on after a check as if the condition
// held. The exception passes out through the scanner and scan_model_text, so a malformed text
// yields no partial model_text.
void fail (const std::string& message) { throw std::runtime_error ("fdeep: " + message); }

namespace
{
// Sextets occupy the low six bits (0 to 63), so this bit can't clash with a decoded value. That
// lets decode_base64 OR four lookups together and test them once.
constexpr std::uint8_t bad = 0x80;

struct b64_table
{
    // Indexed by the unsigned character value, so callers must cast: a negative char would index
    // out of range.
    std::array<std::uint8_t, 256> v {};
    constexpr b64_table()
    {
        // Whatever the alphabet loop doesn't overwrite stays marked, '=' included. Padding
        // therefore has to be stripped before a lookup.
        for (auto& x : v) x = bad;
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char> (a[i])] = static_cast<std::uint8_t> (i);
    }
};
// Built at compile time, so decoding needs no start-up step or initialisation order.
constexpr b64_table table;

// Returns -1 for a non-hex character, which the caller must test before it casts the digit to
// unsigned.
int hex_value (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one (possibly escaped) character of a JSON string; returns the code unit read
// (as a Unicode code point for \u escapes) and advances p. Throws on a bad escape.
std::uint32_t read_json_char (const char*& p, const char* end)
{
    if (p >= end) fail ("truncated text inside a string");
    // The unsigned cast matters where char is signed: bytes from 0x80 up would otherwise be
    // negative and be refused as control characters.
    const auto c = static_cast<unsigned char> (*p);
    if (c < 0x20) fail ("control character inside a string");
    if (c != '\\') { ++p; return c; }
    if (end - p < 2) fail ("truncated escape sequence");
    const char e = p[1];
    p += 2;
    switch (e)
    {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'u':
        {
            // Checked before the loop because p[0] to p[3] are read without further bounds tests.
            if (end - p < 4) fail ("truncated \\u escape");
            std::uint32_t cp = 0;
            for (int i = 0; i < 4; ++i)
            {
                const int h = hex_value (p[i]);
                if (h < 0) fail ("bad \\u escape");
                // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 233
                // (0xE9). Surrogate halves are returned as they are; pairing them is up to
                // string().
                cp = cp * 16 + static_cast<std::uint32_t> (h);
            }
            p += 4;
            return cp;
        }
        default: fail ("bad escape sequence in a string");
    }
}

// A cursor over text it doesn't own: p_ moves forward from begin_ to end_, and the text must
// outlive the scanner. Punctuation goes through expect() and try_take(), which skip blanks first,
// while peek() looks at the exact position. Errors throw, so no method reports failure by its
// return value except try_take(), whose false means "not there".
class scanner
{
public:
    scanner (const char* b, const char* e) : begin_ (b), p_ (b), end_ (e) {}

    void ws()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool at_end() const { return p_ >= end_; }
    // Does not skip blanks; call ws() first where blanks are allowed. The end of the text throws,
    // so the character returned is a real one.
    char peek()
    {
        if (p_ >= end_) fail ("truncated text at offset " + std::to_string (p_ - begin_));
        return *p_;
    }
    void expect (char c)
    {
        ws();
        if (peek() != c)
            fail (std::string ("malformed text: expected '") + c + "' at offset " + std::to_string (p_ - begin_));
        ++p_;
    }
    // Consumes the character only on a match, though blanks are skipped either way. At the end of
    // the text it returns false instead of throwing, and the expect() that follows a list then
    // reports the truncation.
    bool try_take (char c)
    {
        ws();
        if (p_ < end_ && *p_ == c) { ++p_; return true; }
        return false;
    }

    // A JSON string, escapes undone, as UTF-8.
    std::string string()
    {
        expect ('"');
        std::string s;
        for (;;)
        {
            // Needed before *p_ is read on the next line; the check inside read_json_char would
            // come too late.
            if (p_ >= end_) fail ("truncated text inside a string");
            if (*p_ == '"') { ++p_; return s; }
            std::uint32_t cp = read_json_char (p_, end_);
            if (cp >= 0xD800 && cp < 0xDC00)
            {
                // surrogate pair
                if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') fail ("unpaired surrogate in a string");
                // The low half is read through the same escape reader, so its digits are checked
                // too.
                const std::uint32_t lo = read_json_char (p_, end_);
                if (lo < 0xDC00 || lo > 0xDFFF) fail ("unpaired surrogate in a string");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            else if (cp >= 0xDC00 && cp <= 0xDFFF)
                fail ("unpaired surrogate in a string");
            append_utf8 (s, cp);
        }
    }

    // Skips one JSON value, checking only that brackets and strings are balanced (the
    // span is parsed in full later). Iterative, with a depth limit.
    text_span skip_value()
    {
        ws();
        text_span span;
        span.begin = p_;
        // Holds the closing bracket expected at each open level, innermost last. An empty stack
        // after a token means the value is complete.
        std::vector<char> stack;
        for (;;)
        {
            const char c = peek();
            if (c == '"')
            {
                ++p_;
                for (;;)
                {
                    if (p_ >= end_) fail ("truncated text inside a string");
                    if (*p_ == '"') { ++p_; break; }
                    if (*p_ == '\\') { if (end_ - p_ < 2) fail ("truncated escape sequence"); p_ += 2; }
                    else ++p_;
                }
            }
            else if (c == '{' || c == '[')
            {
                // Bounds the stack, so a text made of opening brackets can't grow it without
                // limit.
                if (stack.size() >= 256) fail ("nesting too deep");
                stack.push_back (c == '{' ? '}' : ']');
                ++p_;
            }
            else if (c == '}' || c == ']')
            {
                // Comparing with the expected closer catches both a stray bracket and a wrong
                // kind: in "[1}" the top of the stack is ']', so '}' fails.
                if (stack.empty() || stack.back() != c)
                    fail ("malformed text: unbalanced '" + std::string (1, c) + "' at offset " + std::to_string (p_ - begin_));
                stack.pop_back();
                ++p_;
            }
            else if (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
            {
                // Inside brackets, separators and blanks are passed over without checking that
                // they stand in the right places.
                if (stack.empty()) break;
                ++p_;
            }
            else
            {
                // literal or number
                const char* s = p_;
                while (p_ < end_ && std::strchr (",:]} \t\n\r\"{[", *p_) == nullptr) ++p_;
                // Only a zero byte gets here without moving p_: the other stop characters have
                // branches of their own above, but strchr also matches its terminating zero.
                // Without this throw the loop would never advance.
                if (p_ == s) fail ("malformed text at offset " + std::to_string (p_ - begin_));
            }
            // The value ends as soon as no bracket is open. The ws() moves p_ on to the next
            // token, so the span's end has to be pulled back over those blanks below.
            if (stack.empty()) { ws(); break; }
        }
        span.end = p_;
        // trim trailing blanks
        while (span.end > span.begin && (span.end[-1] == ' ' || span.end[-1] == '\t' || span.end[-1] == '\n' || span.end[-1] == '\r'))
            --span.end;
        return span;
    }

    // "trainable_params": { layer: { array: [ "base64", ... ], ... }, ... }
    void trainable_params (layer_weights& out)
    {
        // These three buffers are shared by the arrays: clean and bounds keep their memory from
        // one array to the next, whereas bytes gives its storage away in take_floats() and starts
        // again empty.
        byte_buffer bytes;
        char_buffer clean;
        // End offset in clean of each string of the current array. Offsets rather than pointers,
        // because clean may move its memory as it grows.
        std::vector<std::size_t> bounds;
        expect ('{');
        if (try_take ('}')) return;
        do
        {
            ws();
            std::string layer = string();
            expect (':');
            expect ('{');
            weight_arrays arrays;
            if (! try_take ('}'))
            {
                do
                {
                    ws();
                    std::string array = string();
                    expect (':');
                    expect ('[');
                    // undo the escapes of all strings of the array, then decode them
                    clean.size = 0;
                    // Has to be reset together with clean.size, since the offsets refer to the
                    // text collected for this array alone.
                    bounds.clear();
                    if (! try_take (']'))
                    {
                        do
                        {
                            ws();
                            if (peek() != '"')
                                fail ("trainable_params: \"" + layer + "\"/\"" + array + "\" must be an array of base64 strings");
                            // unescape_json_string starts after the opening quote and returns the
                            // position after the closing one.
                            ++p_;
                            p_ = unescape_json_string (p_, end_, clean);
                            bounds.push_back (clean.size);
                        } while (try_take (','));
                        expect (']');
                    }
                    // Reserves for the whole array at once, so the decoding of its separate
                    // strings seldom has to reallocate and copy.
                    bytes.reserve_more (clean.size / 4 * 3 + 64);
                    std::size_t from = 0;
                    for (std::size_t to : bounds)
                    {
                        // Strings are decoded one by one because each may end in its own padding,
                        // but their bytes are appended to one buffer. A float may therefore
                        // straddle two strings; only the total length must be a multiple of four.
                        decode_base64 (clean.data.get() + from, clean.data.get() + to, bytes);
                        from = to;
                    }
                    // Checked explicitly so that a repeated name is an error rather than one of
                    // the two arrays being dropped silently.
                    if (arrays.count (array) != 0)
                        fail ("trainable_params: duplicate array \"" + array + "\" in layer \"" + layer + "\"");
                    arrays.emplace (array, bytes.take_floats ("\"" + layer + "\"/\"" + array + "\""));
                } while (try_take (','));
                expect ('}');
            }
            // Must come before the emplace, which moves from layer.
            if (out.count (layer) != 0) fail ("trainable_params: duplicate layer \"" + layer + "\"");
            out.emplace (std::move (layer), std::move (arrays));
        } while (try_take (','));
        expect ('}');
    }

private:
    // Picks one to four bytes by the size of the code point, the lead byte holding the top bits
    // and each further byte six more. For 0xE9: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void append_utf8 (std::string& s, std::uint32_t cp)
    {
        if (cp < 0x80) s += static_cast<char> (cp);
        else if (cp < 0x800) { s += static_cast<char> (0xC0 | (cp >> 6)); s += static_cast<char> (0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000)
        {
            s += static_cast<char> (0xE0 | (cp >> 12));
            s += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char> (0x80 | (cp & 0x3F));
        }
        else
        {
            s += static_cast<char> (0xF0 | (cp >> 18));
            s += static_cast<char> (0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char> (0x80 | (cp & 0x3F));
        }
    }

    // Kept only to work out the offsets in error messages.
    const char* begin_;
    const char* p_;
    const char* end_;
};
} // namespace

// Makes room for extra bytes beyond size, leaving size and the content as they are. Growth may
// move the storage, so pointers from bytes() must be fetched again afterwards. Capacity at least
// doubles, which keeps repeated appends cheap.
void byte_buffer::reserve_more (std::size_t extra)
{
    extra += 32; // the vector decoder stores whole registers
    if (capacity - size >= extra) return;
    const std::size_t cap = std::max (size + extra, std::max<std::size_t> (capacity * 2, 4096));
    // Allocated as floats although filled as bytes, so that take_floats can hand over the block
    // without copying and with the right alignment.
    std::unique_ptr<float[]> d (new float[(cap + 3) / 4]);
    if (size != 0) std::memcpy (d.get(), storage.get(), size);
    storage = std::move (d);
    // Counted in bytes and rounded up to whole floats, matching the allocation: a cap of 4097
    // becomes 1025 floats, or 4100 bytes.
    capacity = (cap + 3) / 4 * 4;
}

// Turns the collected bytes into a weight array by giving up the storage itself. The array's
// allocation may be larger than count says, and the buffer is left empty for the next use.
weight_array byte_buffer::take_floats (const std::string& what)
{
    if (size % 4 != 0) fail ("weight array " + what + " is not a whole number of float32 values");
    weight_array w;
    w.count = size / 4;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The bytes are little-endian float32 values, so a big-endian machine reverses each group of
    // four in place.
    std::uint8_t* b = bytes();
    for (std::size_t i = 0; i < size; i += 4)
    {
        std::swap (b[i], b[i + 3]);
        std::swap (b[i + 1], b[i + 2]);
    }
#endif
    w.data = std::move (storage);
    // The storage is gone, so capacity must be zero too; otherwise the next reserve_more would see
    // room in a null block.
    size = capacity = 0;
    return w;
}

namespace
{
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
// Decodes whole blocks of 32 base64 characters (24 bytes each) while every character
// of a block is in the alphabet. Returns the number of characters consumed; stops at
// the first block holding anything else ('"', '\\', '=', ...), which the caller then
// handles one character at a time. Writes up to 8 bytes beyond the decoded ones.
__attribute__ ((target ("avx2"))) std::size_t decode_blocks_avx2 (const char* p, std::size_t chars, std::uint8_t* o,
                                                                  std::size_t room)
{
    // Range limits for signed byte compares, each one outside its range: 64 and 91 enclose 'A' to
    // 'Z'. Bytes from 0x80 up are negative and match no range.
    const __m256i c64 = _mm256_set1_epi8 (64), c91 = _mm256_set1_epi8 (91), c96 = _mm256_set1_epi8 (96),
                  c123 = _mm256_set1_epi8 (123), c47 = _mm256_set1_epi8 (47), c58 = _mm256_set1_epi8 (58),
                  c43 = _mm256_set1_epi8 (43);
    // Added to a character, these give its sextet: 'A' 65 - 65 = 0, 'a' 97 - 71 = 26, '0' 48 + 4 =
    // 52, '+' 43 + 19 = 62, '/' 47 + 16 = 63.
    const __m256i offUpper = _mm256_set1_epi8 (-65), offLower = _mm256_set1_epi8 (-71), offDigit = _mm256_set1_epi8 (4),
                  offPlus = _mm256_set1_epi8 (19), offSlash = _mm256_set1_epi8 (16);
    // Multipliers that join sextets, first in pairs (a * 64 + b), then pairs in fours (ab * 4096 +
    // cd). "TWFu" is 19, 22, 5, 46: the pairs are 1238 and 366, and the result is 5071214, or
    // 0x4D616E, the bytes of "Man".
    const __m256i pairs = _mm256_set1_epi32 (0x01400140), quads = _mm256_set1_epi32 (0x00011000);
    // Each 32-bit result holds its three bytes lowest first, so they are reversed here, and the
    // empty fourth byte is dropped. That leaves 12 bytes and 4 zeros in each half of the register.
    const __m256i order = _mm256_setr_epi8 (2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                            2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // Closes the gap between the two halves: the six useful 32-bit groups move to the front and
    // the two zero groups to the end.
    const __m256i lanes = _mm256_setr_epi32 (0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t done = 0;
    // Each store writes 32 bytes though only 24 count, so room is tested against 32. This also
    // keeps the unsigned subtraction below from wrapping.
    while (chars - done >= 32 && room >= 32)
    {
        const __m256i c = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p + done));
        const __m256i upper = _mm256_and_si256 (_mm256_cmpgt_epi8 (c, c64), _mm256_cmpgt_epi8 (c91, c));
        const __m256i lower = _mm256_and_si256 (_mm256_cmpgt_epi8 (c, c96), _mm256_cmpgt_epi8 (c123, c));
        const __m256i digit = _mm256_and_si256 (_mm256_cmpgt_epi8 (c, c47), _mm256_cmpgt_epi8 (c58, c));
        const __m256i plus = _mm256_cmpeq_epi8 (c, c43);
        const __m256i slash = _mm256_cmpeq_epi8 (c, c47);
        const __m256i valid = _mm256_or_si256 (_mm256_or_si256 (upper, lower), _mm256_or_si256 (_mm256_or_si256 (digit, plus), slash));
        // Leaves the whole block unread, even its good characters; the scalar code decodes them
        // again and reports a bad one.
        if (static_cast<unsigned> (_mm256_movemask_epi8 (valid)) != 0xFFFFFFFFu) break;
        const __m256i off = _mm256_or_si256 (
            _mm256_or_si256 (_mm256_and_si256 (upper, offUpper), _mm256_and_si256 (lower, offLower)),
            _mm256_or_si256 (_mm256_and_si256 (digit, offDigit),
                             _mm256_or_si256 (_mm256_and_si256 (plus, offPlus), _mm256_and_si256 (slash, offSlash))));
        const __m256i sextets = _mm256_add_epi8 (c, off);
        const __m256i merged = _mm256_madd_epi16 (_mm256_maddubs_epi16 (sextets, pairs), quads);
        const __m256i packed = _mm256_permutevar8x32_epi32 (_mm256_shuffle_epi8 (merged, order), lanes);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (o), packed);
        o += 24;
        room -= 24;
        done += 32;
    }
    return done;
}
// Copies characters to out until the first '"', '\\' or control character, 32 at a
// time; returns how many were copied (stops early when fewer than 32 remain).
__attribute__ ((target ("avx2"))) std::size_t plain_run_avx2 (const char* p, std::size_t chars, char* out)
{
    const __m256i quote = _mm256_set1_epi8 ('"'), backslash = _mm256_set1_epi8 ('\\'), space = _mm256_set1_epi8 (0x20),
                  minus1 = _mm256_set1_epi8 (-1);
    std::size_t done = 0;
    while (chars - done >= 32)
    {
        const __m256i c = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p + done));
        // Control characters are those above -1 and below 32 as signed bytes. Bytes from 0x80 up
        // are negative and so are copied as plain; the base64 table refuses them later.
        const __m256i special = _mm256_or_si256 (
            _mm256_or_si256 (_mm256_cmpeq_epi8 (c, quote), _mm256_cmpeq_epi8 (c, backslash)),
            _mm256_and_si256 (_mm256_cmpgt_epi8 (space, c), _mm256_cmpgt_epi8 (c, minus1)));
        const unsigned mask = static_cast<unsigned> (_mm256_movemask_epi8 (special));
        // Stored before the mask is tested, so characters from the special one onwards may land in
        // out too. They lie beyond the returned count, and later writes go over them.
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + done), c);
        // The lowest set bit is the first special character: a mask ending in binary 1000 means
        // three plain characters before it.
        if (mask != 0) return done + static_cast<std::size_t> (__builtin_ctz (mask));
        done += 32;
    }
    return done;
}
#define QV_NN_B64_AVX2 1
#endif
} // namespace

// Appends the decoded bytes of one string to out, in three steps: vector blocks, whole quads, then
// the last one to four characters. An empty string adds nothing.
void decode_base64 (const char* p, const char* end, byte_buffer& out)
{
    out.reserve_more (static_cast<std::size_t> (end - p) / 4 * 3 + 3);
    // Taken after reserve_more, which may have moved the storage.
    std::uint8_t* o = out.bytes() + out.size;
    const auto& t = table.v;
#if QV_NN_B64_AVX2
    // Evaluated once per process. It guards the AVX2 function; without it the loops below decode
    // the entire string.
    static const bool vector = simd_available();
    if (vector)
    {
        // room for whole-register stores was reserved by reserve_more
        const std::size_t used = decode_blocks_avx2 (p, static_cast<std::size_t> (end - p), o,
                                                     out.capacity - out.size);
        p += used;
        // used is a multiple of 32, so the division is exact: 32 characters give 24 bytes.
        o += used / 4 * 3;
    }
#endif
    // whole quads without padding
    while (end - p > 4)
    {
        const std::uint32_t a = t[static_cast<unsigned char> (p[0])], b = t[static_cast<unsigned char> (p[1])],
                            c = t[static_cast<unsigned char> (p[2])], d = t[static_cast<unsigned char> (p[3])];
        // One test covers all four characters, as a mark in any of them survives the OR. A '='
        // before the final quad is refused here.
        if (((a | b | c | d) & bad) != 0) fail ("bad base64 character");
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<std::uint8_t> (v >> 16);
        o[1] = static_cast<std::uint8_t> (v >> 8);
        o[2] = static_cast<std::uint8_t> (v);
        o += 3;
        p += 4;
    }
    // the last 1..4 characters, with optional padding
    std::size_t n = static_cast<std::size_t> (end - p);
    while (n > 0 && p[n - 1] == '=') --n;
    // n is now the number of real characters and padding the number of '=' stripped.
    const std::size_t padding = static_cast<std::size_t> (end - p) - n;
    // Padding may be left out, but if present it must complete a quad: "TQ==" and "TQ" pass, "TQ="
    // does not. A single character holds six bits, too few for a byte.
    if (padding > 2 || (padding != 0 && n + padding != 4) || n == 1) fail ("bad base64 padding");
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::uint32_t v = t[static_cast<unsigned char> (p[i])];
        if (v & bad) fail ("bad base64 character");
        acc = (acc << 6) | v;
    }
    if (n == 4)
    {
        o[0] = static_cast<std::uint8_t> (acc >> 16);
        o[1] = static_cast<std::uint8_t> (acc >> 8);
        o[2] = static_cast<std::uint8_t> (acc);
        o += 3;
    }
    else if (n == 3)
    {
        // Three characters hold 18 bits, of which the lowest two are dropped. "TWE=" gives 19, 22,
        // 4, so acc is 79236; shifted by 10 that is 77 ('M'), and by 2 its low byte is 97 ('a').
        o[0] = static_cast<std::uint8_t> (acc >> 10);
        o[1] = static_cast<std::uint8_t> (acc >> 2);
        o += 2;
    }
    else if (n == 2) *o++ = static_cast<std::uint8_t> (acc >> 4);
    // Updated only here, so a string that fails half-way leaves out.size unchanged.
    out.size = static_cast<std::size_t> (o - out.bytes());
}

void decode_base64 (const std::string& s, byte_buffer& out) { decode_base64 (s.data(), s.data() + s.size(), out); }

void char_buffer::reserve_more (std::size_t extra)
{
    // Slack for plain_run_avx2, which stores 32 characters at a time even when fewer count.
    extra += 32;
    if (capacity - size >= extra) return;
    const std::size_t cap = std::max (size + extra, std::max<std::size_t> (capacity * 2, 4096));
    std::unique_ptr<char[]> d (new char[cap]);
    if (size != 0) std::memcpy (d.get(), data.get(), size);
    data = std::move (d);
    capacity = cap;
}

// Appends the string's characters to out and returns the position after its closing quote. Long
// plain stretches are copied by plain_run; the loop below handles quotes, escapes and the short
// remainder one character at a time.
const char* unescape_json_string (const char* p, const char* end, char_buffer& out)
{
#if QV_NN_B64_AVX2
    static const bool vector = simd_available();
    auto plain_run = [&]
    {
        for (;;)
        {
            out.reserve_more (4096);
            // At least 4096, as reserve_more adds the same 32 on top of the request. Capping the
            // run at room keeps the stores inside the buffer.
            const std::size_t room = out.capacity - out.size - 32; // slack for whole-register stores
            const std::size_t chars = std::min (static_cast<std::size_t> (end - p), room);
            const std::size_t run = plain_run_avx2 (p, chars, out.data.get() + out.size);
            p += run;
            out.size += run;
            // A run of 0 means a special character comes next or too few are left for a block;
            // both are left to the loop below.
            if (run == 0 || end - p < 32) return;
        }
    };
    if (vector) plain_run();
#endif
    for (;;)
    {
        if (p >= end) fail ("truncated text inside a string");
        const char ch = *p;
        if (ch == '"') return p + 1;
        out.reserve_more (4);
        if (ch != '\\' && static_cast<unsigned char> (ch) >= 0x20)
        {
            out.data[out.size++] = ch;
            ++p;
            continue;
        }
        // Reached for a backslash or a raw control character; the latter makes read_json_char
        // throw.
        const std::uint32_t cp = read_json_char (p, end);
        if (cp >= 0x80) fail ("non-ASCII character in a base64 string");
        out.data[out.size++] = static_cast<char> (cp);
#if QV_NN_B64_AVX2
        // Goes back to block copying after an escape, so a text with scattered "\/" is still
        // mostly copied in blocks.
        if (vector) plain_run();
#endif
    }
}

// Walks the top-level members once, in whatever order they come. Weights are decoded into the
// result, while the other members become spans pointing into text, so text must stay alive and
// unchanged for as long as the spans are used.
model_text scan_model_text (const std::string& text)
{
    model_text result;
    scanner s (text.data(), text.data() + text.size());
    s.expect ('{');
    if (! s.try_take ('}'))
    {
        std::map<std::string, int> seen;
        do
        {
            s.ws();
            const std::string key = s.string();
            s.expect (':');
            // The counter starts at 0 for a new key, so the first sight passes and the second
            // throws, for unknown members as well.
            if (seen[key]++ != 0) fail ("duplicate member \"" + key + "\"");
            if (key == "trainable_params")
            {
                s.trainable_params (result.weights);
                // Lets a caller tell an empty trainable_params object from a missing one.
                result.has_trainable_params = true;
                // In a do-while loop this jumps to the condition, so the comma after the member is
                // still consumed.
                continue;
            }
            const text_span span = s.skip_value();
            if (key == "architecture") result.architecture = span;
            else if (key == "image_data_format") result.image_data_format = span;
            else if (key == "input_shapes") result.input_shapes = span;
            else if (key == "output_shapes") result.output_shapes = span;
            else if (key == "hash") result.hash = span;
            else if (key == "tests") result.tests = span;
            else result.others.push_back (span); // the offset flags among them: carried, not consulted
        } while (s.try_take (','));
        s.expect ('}');
    }
    // Blanks after the closing brace are allowed, anything else is an error.
    s.ws();
    if (! s.at_end()) fail ("malformed text: data after the closing brace");
    return result;
}
} // namespace quenvald::nn
