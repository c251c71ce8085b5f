// Reading the values of a model's architecture with clear errors.
#include "plan.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quenvald::nn
{
// Turns the JSON values of a model's architecture into checked C++ values. Required keys are
// looked up through member; optional ones go through optional_member and fall back to the caller's
// default. Integers pass through as_int, sizes through as_size on top of it, and lists of sizes
// through get_sizes or parse_dims, so range limits sit in one place. Errors end in fail with the
// path of the value, and the code relies on fail not returning.
std::size_t checked_mul (std::size_t a, std::size_t b)
{
    // Dividing the limit instead of multiplying keeps the test itself from overflowing; a zero
    // factor is let through because it cannot be divided by.
    if (a != 0 && b > max_floats / a) fail ("tensor too large");
    return a * b;
}

// The result refers into obj, so obj must outlive it. A key holding null counts as present here,
// unlike in optional_member.
const json& member (const json& obj, const char* key, const std::string& where)
{
    if (! obj.is_object()) fail (where + " is not an object");
    const auto it = obj.find (key);
    if (it == obj.end()) fail (where + " lacks \"" + key + "\"");
    return *it;
}

// A missing key, a null value and a cfg that is not an object all read as absent, so callers use
// their default.
const json* optional_member (const json& obj, const char* key)
{
    if (! obj.is_object()) return nullptr;
    const auto it = obj.find (key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

long long as_int (const json& v, const std::string& what)
{
    // The parser keeps a non-negative integer unsigned; above the signed range a plain
    // conversion would wrap it to a negative value (2^64 - 1 to -1).
    if (v.is_number_unsigned())
    {
        const std::uint64_t u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t> (std::numeric_limits<long long>::max())) fail (what + " is out of range");
        return static_cast<long long> (u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float())
    {
        const double d = v.get<double>();
        // Accepts 3.0 as 3 and rejects 3.5. Below 1e15 a double holds every integer exactly, and
        // the cast cannot overflow.
        if (std::isfinite (d) && std::floor (d) == d && std::abs (d) < 1e15) return static_cast<long long> (d);
    }
    fail (what + " must be an integer");
}

std::size_t as_size (const json& v, const std::string& what)
{
    const long long i = as_int (v, what);
    if (i <= 0 || static_cast<unsigned long long> (i) > max_floats) fail (what + " must be a positive size");
    return static_cast<std::size_t> (i);
}

std::size_t get_size (const json& cfg, const char* key, const std::string& where)
{
    return as_size (member (cfg, key, where), where + "." + key);
}

bool get_bool (const json& cfg, const char* key, bool def, const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr) return def;
    if (! v->is_boolean()) fail (where + "." + key + " must be true or false");
    return v->get<bool>();
}

std::string get_string (const json& cfg, const char* key, const std::string& def, const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr) return def;
    if (! v->is_string()) fail (where + "." + key + " must be a string");
    return v->get<std::string>();
}

float get_float (const json& cfg, const char* key, float def, const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr) return def;
    if (! v->is_number()) fail (where + "." + key + " must be a number");
    return static_cast<float> (v->get<double>());
}

// A single number is repeated: with n = 2, 3 gives {3, 3}, while a list must have exactly n
// entries. A def of 0 marks the key as required, which is unambiguous because as_size rejects 0.
std::vector<std::size_t> get_sizes (const json& cfg, const char* key, std::size_t n, std::size_t def,
                                    const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr)
    {
        if (def == 0) fail (where + " lacks \"" + key + "\"");
        return std::vector<std::size_t> (n, def);
    }
    if (v->is_array())
    {
        if (v->size() != n) fail (where + "." + key + " must have " + std::to_string (n) + " entries");
        std::vector<std::size_t> r;
        for (const auto& e : *v) r.push_back (as_size (e, where + "." + key));
        return r;
    }
    return std::vector<std::size_t> (n, as_size (*v, where + "." + key));
}

activation get_activation (const json& cfg, const char* key, const std::string& def, const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr) return parse_activation (def);
    if (v->is_string()) return parse_activation (v->get<std::string>());
    fail (where + "." + key + " must name an activation");
}

dims parse_dims (const json& v, const std::string& what)
{
    if (! v.is_array() || v.empty() || v.size() > 5) fail (what + " must be a list of 1 to 5 sizes");
    dims d;
    for (const auto& e : v) d.push_back (as_size (e, what));
    // Called only for its check: sizes that each pass as_size can still multiply to more than
    // max_floats.
    volume (d);
    return d;
}
} // namespace quenvald::nn
