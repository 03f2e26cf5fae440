// A layer's rows into PostgreSQL: COPY (text format, geometry as hex EWKB)
// into a staging table of the session, then INSERT ... ON CONFLICT DO
// NOTHING into the layer, so that rows of a chart already there are skipped
// as the SQLite target's existence test skips them.
#include <cmath>
#include <cstdio>

#include "layers/geometry_codec.h"
#include "db/layer_sink.h"
#include "db/printed_lines.h"
#include "pg/pg_handler.h"
#include "pg/pg_text.h"

namespace keelson {

// Returns the text unchanged when its bytes pass the scan below. Otherwise every byte is
// re-encoded as if it were Latin-1: bytes below 0x80 are kept and the others become two-byte
// sequences, so 0xE9 becomes C3 A9. NUL bytes are dropped in both paths.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    bool valid = true;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length. A stray continuation byte or an unused lead
        // byte gives 0, which marks the text as invalid.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, so they are refused.
        if (length == 0 || i + length > text.size() || (length == 2 && c < 0xC2)) {
            valid = false;
            break;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) valid = false;
        }
        // A NUL byte on its own also fails the scan, so that the re-encoding path removes it.
        if (!valid || (c == 0 && length == 1)) {
            valid = false;
            break;
        }
        i += length;
    }
    if (valid) return std::string(text);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) continue;  // a text value cannot hold NUL
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// COPY's text format: backslash, tab, newline and carriage return escaped.
void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// 256 KiB: buffered rows go to the server once at least this many bytes have built up.
constexpr size_t kCopyChunk = 1 << 18;

// Streams one layer's rows for the bound chart through COPY into a session-local staging table,
// then Finish copies them into the layer. Between the constructor and Finish the connection is in
// COPY state, so no other statement can use it.
class PostgisSink final : public LayerSink {
public:
    PostgisSink(DBHandler_PostGIS& handler, const LayerSchema& schema, std::string table)
        : handler_(handler), schema_(schema), table_(std::move(table)), stage_("keelson_stage_" + table_) {
        const std::vector<Column> declared = DeclaredColumns(schema);
        std::string definitions;
        for (const Column& column : declared) {
            definitions += Quoted(column.name) + " " + PgType(column.type) + ", ";
        }
        // Fields must be written in the order of schema.written, because COPY maps each
        // tab-separated field to these columns in turn.
        for (const char* column : schema.written) {
            if (!columns_.empty()) columns_ += ", ";
            columns_ += Quoted(column);
        }
        // Dropped with the session; emptied by every commit. Its geometries
        // are not compressed: they are read once, into the layer.
        const PgResult staged = handler_.Run("CREATE TABLE", table_, "SELECT to_regclass($1) IS NOT NULL",
                                             PGRES_TUPLES_OK, {"pg_temp." + Quoted(stage_)});
        // A failed existence check has already failed the chart, so no COPY is started and ready_
        // stays false.
        if (!staged) return;
        if (std::string_view(PQgetvalue(staged.get(), 0, 0)) != "t" &&
            !(handler_.Run("CREATE TABLE", table_,
                           "CREATE TEMP TABLE IF NOT EXISTS " + Quoted(stage_) + " (" + definitions +
                               "\"Geometry\" geometry, keelson_order bigserial) ON COMMIT DELETE ROWS",
                           PGRES_COMMAND_OK) &&
              handler_.Run("CREATE TABLE", table_,
                           "ALTER TABLE " + Quoted(stage_) + " ALTER COLUMN \"Geometry\" SET STORAGE EXTERNAL",
                           PGRES_COMMAND_OK))) {
            return;
        }
        // Only a server that has entered COPY-in state makes the sink ready. Every later write and
        // Finish depends on this.
        ready_ = static_cast<bool>(handler_.Run("COPY", table_,
                                                "COPY " + Quoted(stage_) + " (" + columns_ + ") FROM STDIN",
                                                PGRES_COPY_IN));
    }

    ~PostgisSink() override { Finish(); }

    bool Ready() const override { return ready_; }
    void Int(int64_t value) override { Field(std::to_string(value)); }
    void Double(double value) override {
        if (std::isnan(value)) return Field("NaN");
        if (std::isinf(value)) return Field(value > 0 ? "Infinity" : "-Infinity");
        char text[32];
        // Seventeen significant digits are enough to read back the same double value.
        std::snprintf(text, sizeof text, "%.17g", value);
        Field(text);
    }
    void Text(std::string_view value) override {
        Separator();
        AppendEscaped(row_, ValidUtf8(value));
    }
    // In COPY text format, \N is the null marker.
    void Null() override { Field("\\N"); }
    void Geometry(const RowGeometry& shape) override {
        const std::string hex = EncodeEwkbHex(shape);
        // A geometry that encodes to nothing is stored as NULL.
        Field(hex.empty() ? std::string_view("\\N") : std::string_view(hex));
    }
    void EndRow() override {
        row_ += '\n';
        buffer_ += row_;
        row_.clear();
        // Rows are sent only whole, so no sent chunk ever ends partway through a row.
        if (buffer_.size() >= kCopyChunk) Send();
    }

private:
    std::string Quoted(const std::string& name) const { return QuotedIdentifier(handler_.Connection(), name); }

    void Separator() {
        // A tab goes in only when the row already holds text.
        if (!row_.empty()) row_ += '\t';
    }
    void Field(std::string_view text) {
        Separator();
        row_ += text;
    }
    void Send() {
        if (!ready_ || buffer_.empty()) return;
        // A failed send fails the chart and stops the sink. The buffer is dropped either way.
        if (PQputCopyData(handler_.Connection(), buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
            handler_.Fail("COPY", table_, PQerrorMessage(handler_.Connection()));
            ready_ = false;
        }
        buffer_.clear();
    }

    // Ends the COPY and moves the staged rows into the layer: those of the
    // wrong geometry type are reported and left out (SQLite's geometry
    // constraint refuses them the same way), the rest go in unless their key
    // is there already.
    void Finish() {
        if (!ready_) return;
        Send();
        PGconn* conn = handler_.Connection();
        // Send can clear ready_, so the flag is checked again. Clearing it here also keeps the
        // destructor from finishing a second time.
        if (!ready_) return;
        ready_ = false;
        if (PQputCopyEnd(conn, nullptr) != 1) {
            handler_.Fail("COPY", table_, PQerrorMessage(conn));
            return;
        }
        bool copied = true;
        std::string message;
        // Results are drained until libpq returns null, which brings the connection back from COPY
        // state before the next statement.
        while (PGresult* raw = PQgetResult(conn)) {
            const PgResult result(raw);
            if (PQresultStatus(raw) != PGRES_COMMAND_OK) {
                copied = false;
                message = PQresultErrorMessage(raw);
            }
        }
        if (!copied) {
            while (!message.empty() && message.back() == '\n') message.pop_back();
            handler_.Fail("COPY", table_, message);
            return;
        }
        if (schema_.geometryType == nullptr) {  // FEATURE_ATTRIBUTES, FEATURE_COLLECTION: no geometry to check
            // The staged text made jsonb; into a text column of an older
            // database it goes back as text.
            std::string selected;
            for (const char* column : schema_.written) {
                if (!selected.empty()) selected += ", ";
                selected += Quoted(column);
                if (std::string_view(column) == kPgAttributesColumn) selected += "::jsonb";
            }
            // keelson_order keeps the rows in the order they were written.
            handler_.Run("INSERT", table_,
                         "INSERT INTO " + Quoted(table_) + " (" + columns_ + ") SELECT " + selected + " FROM " +
                             Quoted(stage_) + " ORDER BY keelson_order ON CONFLICT DO NOTHING",
                         PGRES_COMMAND_OK);
            return;
        }
        int dimensions = 2;
        std::string type = schema_.geometryType;
        if (type == "POINTZ") {
            type = "POINT";
            dimensions = 3;
        }
        // For example, POINTZ requires GeometryType 'POINT', 3 coordinates and SRID 4326. NULL
        // geometries always pass.
        const std::string fits = "(\"Geometry\" IS NULL OR (GeometryType(\"Geometry\") = '" + type +
                                 "' AND ST_CoordDim(\"Geometry\") = " + std::to_string(dimensions) +
                                 " AND ST_SRID(\"Geometry\") = 4326))";
        if (const PgResult misfits = handler_.Run(
                "INSERT", table_, "SELECT \"RCID\" FROM " + Quoted(stage_) + " WHERE NOT " + fits, PGRES_TUPLES_OK)) {
            // Left-out rows mark the chart as incomplete even though its transaction still
            // commits.
            if (PQntuples(misfits.get()) > 0) handler_.NoteRowLost();
            for (int i = 0; i < PQntuples(misfits.get()); ++i) {
                PrintFailure("INSERT SQL error: %s.Geometry is not a %s; row of RCID %s not written\n", table_.c_str(),
                             schema_.geometryType, PQgetvalue(misfits.get(), i, 0));
            }
        }
        handler_.Run("INSERT", table_,
                     "INSERT INTO " + Quoted(table_) + " (" + columns_ + ") SELECT " + columns_ + " FROM " +
                         Quoted(stage_) + " WHERE " + fits + " ORDER BY keelson_order ON CONFLICT DO NOTHING",
                     PGRES_COMMAND_OK);
    }

    DBHandler_PostGIS& handler_;
    const LayerSchema& schema_;
    std::string table_;
    std::string stage_;
    std::string columns_;
    std::string row_;
    std::string buffer_;
    bool ready_ = false;
};

}  // namespace

// Layers without geometry share one table named by the prefix alone. The others get a table per
// chart level, for example the prefix followed by "5" for level 5.
std::unique_ptr<LayerSink> DBHandler_PostGIS::OpenLayer(const LayerSchema& schema) {
    const std::string table =
        schema.geometryType == nullptr ? schema.prefix : schema.prefix + std::to_string(chart->chartLevel);
    if (schema.tiled && !chartFailed_) {
        // Made on first use, like SQLite's; under the schema lock, held to
        // the chart's commit.
        if (Run("CREATE TABLE", table, kSchemaLock, PGRES_TUPLES_OK) &&
            !EnsureLayerTable(schema, table)) {
            // The sink is still created, but with the chart marked as failed, its COPY is never
            // started.
            Fail("CREATE TABLE", table, "the table could not be created");
        }
    }
    return std::make_unique<PostgisSink>(*this, schema, table);
}

}  // namespace keelson
