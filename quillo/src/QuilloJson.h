// JSON reading shared by the settings store, the meeting data and the tools.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace quillo {

// Deepest nesting accepted from outside: the writer (dump) and our own walkers recurse, so a hostile
// file of a million brackets must be refused before it reaches them.
inline constexpr int kMaxJsonDepth = 64;

// Reads UTF-8 JSON text. Fails (nullopt, `error` set) on bad syntax, bytes that are not UTF-8, or
// nesting deeper than kMaxJsonDepth. Keys keep the order they had in the text.
std::optional<nlohmann::ordered_json> parseJsonLimited(const QByteArray& utf8, QString* error = nullptr);

// Whole numbers stored as JSON integers or as integral doubles; booleans are not numbers.
std::optional<qint64> jsonExactInt64(const nlohmann::ordered_json& v);
std::optional<quint64> jsonExactUInt64(const nlohmann::ordered_json& v);
// Any finite number whose value a 32-bit float holds exactly.
std::optional<float> jsonExactFloat(const nlohmann::ordered_json& v);
// Any finite number as a double (integers included); booleans are not numbers.
std::optional<double> jsonNumber(const nlohmann::ordered_json& v);

// Decimal integer text with an optional sign and nothing else (no blanks); nullopt on overflow.
std::optional<qint64> parseDecimalInt64(const QString& text);

QString toQString(const std::string& utf8);
std::string toStdString(const QString& text);

}  // namespace quillo
