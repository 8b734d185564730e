/*
 * Bounded JSON parsing and strict number extraction over nlohmann's ordered_json. parseJsonLimited
 * checks UTF-8 first, then parses without exceptions while a callback refuses containers opened
 * past kMaxJsonDepth. The number helpers take an already parsed value and return nullopt rather
 * than convert with loss. The integer readers accept a JSON integer of either signedness, or an
 * in-range double with no fraction. jsonExactFloat requires an exact round trip through float.
 * parseDecimalInt64 and the string converters serve text outside JSON.
 */
#include "QuilloJson.h"

#include <QStringDecoder>
#include <cmath>
#include <limits>

namespace quillo {

using json = nlohmann::ordered_json;

std::optional<json> parseJsonLimited(const QByteArray& utf8, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<json> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Reject bytes that are not UTF-8 up front: the parser would otherwise stop with a less clear message.
    // (The decoder only decodes when its result becomes a text.)
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(utf8);
    (void)decoded;
    if (decoder.hasError()) return fail(QStringLiteral("text is not UTF-8"));

    bool tooDeep = false;
    json::parser_callback_t cb = [&tooDeep](int depth, json::parse_event_t event, json&) {
        // Only container openings are checked, since scalars at any depth add no nesting. Once
        // tooDeep is set, every later event returns false and is discarded.
        if (depth > kMaxJsonDepth &&
            (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)) {
            tooDeep = true;
        }
        return !tooDeep;
    };
    json value = json::parse(utf8.constBegin(), utf8.constEnd(), cb, /*allow_exceptions=*/false);
    // This is checked before is_discarded so a text that is too deep reports the depth limit
    // rather than the generic syntax message.
    if (tooDeep) return fail(QStringLiteral("nested deeper than %1 levels").arg(kMaxJsonDepth));
    if (value.is_discarded()) return fail(QStringLiteral("not valid JSON"));
    return value;
}

std::optional<qint64> jsonExactInt64(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Unsigned values above INT64_MAX are refused. For example, 9223372036854775808 gives
        // nullopt.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^63 is exactly representable as a double; anything at or above it is out of range.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

std::optional<quint64> jsonExactUInt64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        // Values that fit unsigned were taken by the branch above, so only negatives reach this
        // refusal.
        if (i < 0) return std::nullopt;
        return static_cast<quint64>(i);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The same test as the signed reader, with the range 0 to below 2^64.
        if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= 18446744073709551616.0) return std::nullopt;
        return static_cast<quint64>(d);
    }
    return std::nullopt;
}

std::optional<float> jsonExactFloat(const json& v) {
    if (v.is_number_unsigned() || v.is_number_integer()) {
        // Integers: exact only when the float's value converts back to the same integer.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            // For example, 16777217 (2^24+1) becomes the float 16777216, the comparison fails, and
            // the result is nullopt, while 16777216 itself is accepted.
            const float f = static_cast<float>(u);
            // The range test comes before the cast back, because a value near UINT64_MAX rounds to
            // the float 2^64, which uint64 cannot hold.
            if (static_cast<double>(f) >= 18446744073709551616.0 || static_cast<std::uint64_t>(f) != u) return std::nullopt;
            return f;
        }
        const auto i = v.get<std::int64_t>();
        const float f = static_cast<float>(i);
        if (static_cast<double>(f) >= 9223372036854775808.0 || static_cast<std::int64_t>(f) != i) return std::nullopt;
        return f;
    }
    if (!v.is_number_float()) return std::nullopt;
    const double d = v.get<double>();
    // Magnitudes beyond FLT_MAX are refused before narrowing, so the cast below only sees values a
    // float can hold.
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    const float f = static_cast<float>(d);
    // For example, 0.5 survives the round trip, while 0.1 narrows to a different value and gives
    // nullopt.
    if (static_cast<double>(f) != d) return std::nullopt;
    return f;
}

std::optional<double> jsonNumber(const json& v) {
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    return std::nullopt;
}

std::optional<qint64> parseDecimalInt64(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    // A lone sign is refused by the size check that follows. "-0" parses as 0.
    if (text[0] == u'+' || text[0] == u'-') i = 1;
    if (i == text.size()) return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k) {
        if (text[k] < u'0' || text[k] > u'9') return std::nullopt;
    }
    bool ok = false;
    // QString::toLongLong would also accept blanks around the digits; the loop above has ruled them out.
    const qint64 value = text.toLongLong(&ok, 10);
    // Only overflow fails here, for example "9223372036854775808".
    if (!ok) return std::nullopt;
    return value;
}

QString toQString(const std::string& utf8) {
    // The explicit size keeps embedded NUL bytes instead of stopping at the first one.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace quillo
