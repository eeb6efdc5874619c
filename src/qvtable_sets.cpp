// SPDX-License-Identifier: MIT
// Reading a set as GNU tr reads it in the C locale (see qvtable_sets.h).
// The text is read item by item, an item being a character or an escape;
// the marks of a bracket form ('[', ':', '=', '*', ']') and a range's dash
// count only as plain characters, never as escapes.
#include "qvtable_sets.h"

#include "text.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads one item at text[*i] into *byte and moves *i past it.  *wide (when
// given) tells whether it was an octal escape of three digits past \377,
// of which, as in tr, the first two make the byte and the third is left
// for the next item.
int read_item(const char* text, uint32_t* i, uint8_t* byte, bool* wide)
{
    if (wide != nullptr)
        *wide = false;
    char c = text[*i];
    if (c != '\\') {
        *byte = static_cast<uint8_t>(c);
        ++*i;
        return kSetRead;
    }
    char e = text[*i + 1];
    uint32_t used = 2;
    int value = 0;
    switch (e) {
    case '\0': return kSetLoneBackslash;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'a': value = '\a'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'v': value = '\v'; break;
    case '\\': value = '\\'; break;
    case '-': value = '-'; break;
    case 'x': {
        int high = hex_value(text[*i + 2]);
        if (high < 0)
            return kSetBadEscape;
        int low = hex_value(text[*i + 3]);
        value = low < 0 ? high : high * 16 + low;
        used = low < 0 ? 3 : 4;
        break;
    }
    default:
        if (e < '0' || e > '7')
            return kSetBadEscape;
        used = 1;
        while (used < 4 && text[*i + used] >= '0' && text[*i + used] <= '7') {
            int next = value * 8 + (text[*i + used] - '0');
            if (next > 255) {
                if (wide != nullptr)
                    *wide = true;
                break;
            }
            value = next;
            ++used;
        }
        break;
    }
    *byte = static_cast<uint8_t>(value);
    *i += used;
    return kSetRead;
}

// The classes of the C locale, each its bytes in ascending order.
const char* const kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                   "lower", "print", "punct", "space", "upper", "xdigit"};
enum { kClassCount = 12, kLowerClass = 6, kUpperClass = 10 };

bool in_class(int which, int b)
{
    bool digit = b >= '0' && b <= '9';
    bool lower = b >= 'a' && b <= 'z';
    bool upper = b >= 'A' && b <= 'Z';
    bool graph = b > 0x20 && b < 0x7f;
    switch (which) {
    case 0: return digit || lower || upper;
    case 1: return lower || upper;
    case 2: return b == ' ' || b == '\t';
    case 3: return b < 0x20 || b == 0x7f;
    case 4: return digit;
    case 5: return graph;
    case 6: return lower;
    case 7: return graph || b == ' ';
    case 8: return graph && !digit && !lower && !upper;
    case 9: return b == ' ' || (b >= '\t' && b <= '\r');
    case 10: return upper;
    default: return digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
    }
}

// A bracket form read from the text.
enum BracketKind { kNoBracket, kClass, kEquivalence, kRepeat };
struct Bracket {
    int kind;
    uint32_t end;   // the offset just past it
    int which;      // a class: its index in kClassNames
    uint8_t byte;   // an equivalence class's byte, a repeat's
    uint32_t count; // a repeat's copies, 0 to fill the set (kMaxSetBytes + 1: more than fit)
};

// Decodes the items of text[from, to) into `out`, at most `capacity`
// bytes; false when an item cannot be read.  *count is how many there
// were, also past `capacity`.
bool decode(const char* text, uint32_t from, uint32_t to, uint8_t* out, uint32_t capacity,
            uint32_t* count)
{
    *count = 0;
    for (uint32_t i = from; i < to;) {
        uint8_t byte = 0;
        if (read_item(text, &i, &byte, nullptr) != kSetRead)
            return false;
        if (*count < capacity)
            out[*count] = byte;
        ++*count;
    }
    return true;
}

// Where the closing "M]" of "[M...M]" is, M being ':' or '=', searched
// from `from` item by item; false when the text has none (the '[' is then
// a byte of its own) or an item on the way cannot be read.
bool find_close(const char* text, uint32_t from, char mark, uint32_t* close)
{
    uint32_t j = from;
    while (text[j] != '\0') {
        if (text[j] == mark && text[j + 1] == ']') {
            *close = j;
            return true;
        }
        uint8_t byte = 0;
        if (read_item(text, &j, &byte, nullptr) != kSetRead)
            return false;
    }
    return false;
}

int read_class(const char* text, uint32_t from, uint32_t to, Bracket* form)
{
    uint8_t name[8];
    uint32_t length = 0;
    if (!decode(text, from, to, name, sizeof name - 1, &length) || length == 0 ||
        length >= sizeof name)
        return kSetUnknownClass;
    name[length] = '\0';
    for (int which = 0; which < kClassCount; ++which) {
        if (same_text(reinterpret_cast<const char*>(name), kClassNames[which])) {
            form->kind = kClass;
            form->which = which;
            return kSetRead;
        }
    }
    return kSetUnknownClass;
}

int read_equivalence(const char* text, uint32_t from, uint32_t to, Bracket* form)
{
    uint32_t count = 0;
    if (!decode(text, from, to, &form->byte, 1, &count) || count != 1)
        return kSetBadEquivalence;
    form->kind = kEquivalence;
    return kSetRead;
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A repeat's count, text[from, to): empty or 0 to fill; else decimal, or
// octal when its first character is 0; blanks and a '+' may lead, as tr
// takes them.  Counts past kMaxSetBytes are kept as kMaxSetBytes + 1.
bool read_count(const char* text, uint32_t from, uint32_t to, uint32_t* count)
{
    *count = 0;
    if (from == to)
        return true;
    uint32_t base = text[from] == '0' ? 8 : 10;
    uint32_t i = from;
    while (i < to && is_space(text[i]))
        ++i;
    if (i < to && text[i] == '+')
        ++i;
    if (i == to)
        return false;
    for (; i < to; ++i) {
        uint32_t digit = static_cast<uint32_t>(text[i] - '0');
        if (text[i] < '0' || digit >= base)
            return false;
        *count = *count * base + digit;
        if (*count > kMaxSetBytes)
            *count = kMaxSetBytes + 1;
    }
    return true;
}

// "[c*n]" or "[c*]" at text[i]: the count runs to the first ']', and every
// character of it must be plain; else the '[' is a byte of its own.
int read_repeat(const char* text, uint32_t i, Bracket* form)
{
    uint32_t star = i + 1;
    if (text[star] == '\0' || read_item(text, &star, &form->byte, nullptr) != kSetRead ||
        text[star] != '*')
        return kSetRead;
    uint32_t close = star + 1;
    for (; text[close] != ']'; ++close) {
        if (text[close] == '\0' || text[close] == '\\')
            return kSetRead;
    }
    form->end = close + 1;
    if (!read_count(text, star + 1, close, &form->count))
        return kSetBadCount;
    form->kind = kRepeat;
    return kSetRead;
}

// Whether text[at] starts "*", digits and "]", all plain: then "[:" or
// "[=" that make no class are a repeat of ':' or '=' ("[:*3]"), as in tr.
bool star_digits_close(const char* text, uint32_t at)
{
    if (text[at] != '*')
        return false;
    uint32_t i = at + 1;
    while (text[i] >= '0' && text[i] <= '9')
        ++i;
    return text[i] == ']';
}

// The bracket form at text[i], if one starts there: "[:" and "[=" are a
// class and an equivalence class when they close, else tried as a repeat.
int read_bracket(const char* text, uint32_t i, Bracket* form)
{
    form->kind = kNoBracket;
    form->end = i;
    if (text[i] != '[')
        return kSetRead;
    char mark = text[i + 1];
    uint32_t close = 0;
    if ((mark == ':' || mark == '=') && find_close(text, i + 2, mark, &close)) {
        form->end = close + 2;
        int result = mark == ':' ? read_class(text, i + 2, close, form)
                                 : read_equivalence(text, i + 2, close, form);
        if (result == kSetRead || close == i + 2 || !star_digits_close(text, i + 2))
            return result;
        form->end = i;
    }
    return read_repeat(text, i, form);
}

int add_bytes(ByteSet* set, uint8_t byte, uint32_t copies)
{
    if (copies > kMaxSetBytes - set->count)
        return kSetTooLong;
    for (uint32_t k = 0; k < copies; ++k) {
        set->case_class[set->count] = false;
        set->bytes[set->count++] = byte;
    }
    return kSetRead;
}

// One byte or a range "a-z" at text[*i]: an unescaped dash with a byte
// after it makes a range.
int read_range(const char* text, uint32_t* i, ByteSet* set, SetSpot* spot)
{
    uint8_t first = 0;
    bool wide = false;
    int result = read_item(text, i, &first, &wide);
    if (wide && set->wide_octals++ == 0)
        set->wide_octal_at = spot->at;
    if (result != kSetRead)
        return result;
    uint8_t last = first;
    if (text[*i] == '-' && text[*i + 1] != '\0') {
        uint32_t end_at = *i + 1;
        result = read_item(text, &end_at, &last, &wide);
        if (wide && set->wide_octals++ == 0)
            set->wide_octal_at = *i + 1;
        if (result != kSetRead) {
            spot->at = *i + 1;
            spot->length = end_at - spot->at;
            return result;
        }
        spot->length = end_at - spot->at;
        if (last < first)
            return kSetBackwards;
        *i = end_at;
    }
    for (uint32_t b = first; b <= last; ++b) {
        if (add_bytes(set, static_cast<uint8_t>(b), 1) != kSetRead)
            return kSetTooLong;
    }
    return kSetRead;
}

// The second set's [c*], and its [:lower:] and [:upper:], whose places are
// known only once the fill's length is.
struct SecondSetForms {
    bool filled;
    uint8_t fill_byte;
    uint32_t fill_at;
    uint32_t cases;
    uint32_t case_at[kMaxSetBytes / 26 + 1];  // where in the set
    SetSpot case_spot[kMaxSetBytes / 26 + 1]; // where in the text
};

int add_form(const Bracket& form, bool second, ByteSet* set, SecondSetForms* forms,
             const SetSpot& spot)
{
    if (form.kind == kEquivalence)
        return second ? kSetEquivalenceInSecond : add_bytes(set, form.byte, 1);
    if (form.kind == kRepeat) {
        if (form.count > 0)
            return add_bytes(set, form.byte, form.count);
        if (!second)
            return kSetFillInFirst;
        if (forms->filled)
            return kSetSecondFill;
        forms->filled = true;
        forms->fill_byte = form.byte;
        forms->fill_at = set->count;
        return kSetRead;
    }
    bool case_class = form.which == kLowerClass || form.which == kUpperClass;
    if (second && !case_class)
        return kSetClassInSecond;
    uint32_t start = set->count;
    for (int b = 0; b < 256; ++b) {
        if (in_class(form.which, b) && add_bytes(set, static_cast<uint8_t>(b), 1) != kSetRead)
            return kSetTooLong;
    }
    if (case_class) {
        set->case_class[start] = true;
        if (second) {
            forms->case_at[forms->cases] = start;
            forms->case_spot[forms->cases++] = spot;
        }
    }
    return kSetRead;
}

// Puts the second set's fill in its place, as many bytes as make it as
// long as the first (none when it is as long already), and checks that
// each of its [:lower:] and [:upper:] faces one in the first.
int finish_second(const ByteSet& first, ByteSet* set, SecondSetForms* forms, SetSpot* spot)
{
    if (forms->filled && set->count < first.count) {
        uint32_t fill = first.count - set->count;
        for (uint32_t k = set->count; k-- > forms->fill_at;) {
            set->bytes[k + fill] = set->bytes[k];
            set->case_class[k + fill] = set->case_class[k];
        }
        for (uint32_t k = 0; k < fill; ++k) {
            set->bytes[forms->fill_at + k] = forms->fill_byte;
            set->case_class[forms->fill_at + k] = false;
        }
        set->count += fill;
        for (uint32_t c = 0; c < forms->cases; ++c) {
            if (forms->case_at[c] >= forms->fill_at)
                forms->case_at[c] += fill;
        }
    }
    // As tr pairs the sets from the start, it stops where the first ends:
    // a class of the second that starts past that end faces nothing.
    for (uint32_t c = 0; c < forms->cases; ++c) {
        uint32_t at = forms->case_at[c];
        if (at < first.count ? !first.case_class[at] : at == first.count) {
            *spot = forms->case_spot[c];
            return kSetMisaligned;
        }
    }
    return kSetRead;
}

}  // namespace

int read_set(const char* text, const ByteSet* first, ByteSet* set, SetSpot* spot)
{
    set->count = 0;
    set->wide_octals = 0;
    set->wide_octal_at = 0;
    SecondSetForms forms = {};
    uint32_t i = 0;
    while (text[i] != '\0') {
        spot->at = i;
        spot->length = 1;
        Bracket form = {};
        int result = read_bracket(text, i, &form);
        if (result == kSetRead && form.kind == kNoBracket) {
            result = read_range(text, &i, set, spot);
        } else if (result == kSetRead) {
            spot->length = form.end - i;
            result = add_form(form, first != nullptr, set, &forms, *spot);
            i = form.end;
        } else {
            spot->length = form.end - i;
        }
        if (result != kSetRead)
            return result;
    }
    return first != nullptr ? finish_second(*first, set, &forms, spot) : kSetRead;
}
