// The viewer's copy of the point category rows (python/keelson/web/
// categories.py: per class and category, the attribute values of the first
// rule row that gives it) checked against the rules themselves: a point with
// a row's values must get the row's category. Each value of a row that lists
// several is tried on its own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_point_cases.h"

namespace keelson::testing {
namespace {

// class -> category -> attribute -> values, in the file's order.
using Row = std::vector<std::pair<std::string, std::vector<std::string>>>;
using Rows = std::map<std::string, std::map<int32_t, Row>>;

// The file's CATEGORY_ROWS literal: nested dicts of quoted texts and
// integers, lists of quoted texts.
class Literal {
public:
    explicit Literal(std::string text) : text_(std::move(text)) {}

    Rows CategoryRows() {
        const size_t start = text_.find("CATEGORY_ROWS = ");
        if (start == std::string::npos) throw std::runtime_error("no CATEGORY_ROWS");
        at_ = start + 16;
        Rows rows;
        Each('{', '}', [&] {
            const std::string acronym = Quoted();
            Take(':');
            Each('{', '}', [&] {
                const int32_t category = Integer();
                Take(':');
                Row& row = rows[acronym][category];
                Each('{', '}', [&] {
                    const std::string attribute = Quoted();
                    Take(':');
                    std::vector<std::string> values;
                    Each('[', ']', [&] { values.push_back(Quoted()); });
                    row.emplace_back(attribute, values);
                });
            });
        });
        return rows;
    }

private:
    void Skip() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool Next(char c) {
        Skip();
        return at_ < text_.size() && text_[at_] == c;
    }
    void Take(char c) {
        if (!Next(c)) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(at_));
        ++at_;
    }
    template <class Item>
    void Each(char open, char close, Item item) {
        Take(open);
        while (!Next(close)) {
            item();
            if (!Next(close)) Take(',');
        }
        Take(close);
    }
    std::string Quoted() {
        Take('\'');
        const size_t end = text_.find('\'', at_);
        if (end == std::string::npos) throw std::runtime_error("unterminated text");
        std::string value = text_.substr(at_, end - at_);
        at_ = end + 1;
        return value;
    }
    int32_t Integer() {
        Skip();
        size_t used = 0;
        const int32_t value = std::stoi(text_.substr(at_, 12), &used);
        at_ += used;
        return value;
    }

    std::string text_;
    size_t at_ = 0;
};

Rows ViewerRows() {
    std::ifstream file(std::string(KEELSON_SOURCE_DIR) + "/python/keelson/web/categories.py");
    std::stringstream text;
    text << file.rdbuf();
    return Literal(text.str()).CategoryRows();
}

TEST(ViewerCategories, EveryRowGivesItsCategory) {
    const Rows rows = ViewerRows();
    ASSERT_GE(rows.size(), 10u);
    std::vector<CategoryCase> cases;
    for (const auto& [acronym, categories] : rows) {
        for (const auto& [category, row] : categories) {
            AttributeTexts first;
            for (const auto& [attribute, values] : row) first[attribute] = values.front();
            cases.push_back({acronym, first, category});
            for (const auto& [attribute, values] : row) {
                for (size_t i = 1; i < values.size(); ++i) {
                    AttributeTexts other = first;
                    other[attribute] = values[i];
                    cases.push_back({acronym, other, category});
                }
            }
        }
    }
    ExpectCategories(cases);
}

}  // namespace
}  // namespace keelson::testing
