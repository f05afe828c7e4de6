#include "src/service/generate_reply.h"

#include "src/core/limits.h"

#include <exception>
#include <utility>
#include <vector>

namespace sorafuda {

namespace {

// Builds the value from the parser's events, as Json::parse does, and on the
// way keeps the text that the parser hands over with every number it holds as
// a double. nlohmann/json has a builder of its own only behind Json::parse,
// which drops that text; the one it uses there is not of its public interface
// (its template changed in 3.12), so this one stands on json_sax alone.
class GenerateReplyReader final : public nlohmann::json_sax<Json> {
  public:
    GenerateReply reply(bool parsed) && {
        if (!parsed) {
            return {{std::nullopt, std::move(error_)}, std::nullopt};
        }
        return {{std::move(root_), {}}, std::move(otp_text_)};
    }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t& text) override {
        return add(value, text);
    }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(std::move(value)); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool key(string_t& name) override {
        member_ = &(*open_.back())[name];
        otp_next_ = open_.size() == 1 && name == "otp";
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception& problem) override {
        error_ = problem.what();
        return false;
    }

  private:
    // Puts `value` where the text has it: the whole reply, the next element of
    // the array being read, or the member whose name came last.
    Json* place(Json value, std::optional<std::string> number_text = std::nullopt) {
        if (otp_next_) {
            otp_text_ = std::move(number_text);
            otp_next_ = false;
        }
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (open_.back()->is_array()) {
            open_.back()->push_back(std::move(value));
            return &open_.back()->back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool add(Json value, std::optional<std::string> number_text = std::nullopt) {
        place(std::move(value), std::move(number_text));
        return true;
    }
    bool open(Json container) {
        if (open_.size() >= static_cast<std::size_t>(limits::MAX_JSON_DEPTH)) {
            error_ = json_too_deep_error();
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json root_;
    // The arrays and objects still open, outermost first. Each lives in its
    // parent, which takes no new element while a child is open, so none moves.
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    bool otp_next_ = false;
    std::optional<std::string> otp_text_;
    std::string error_;
};

}  // namespace

GenerateReply decode_generate_reply(std::string_view body) {
    GenerateReplyReader reader;
    try {
        const bool parsed = Json::sax_parse(body.begin(), body.end(), &reader);
        return std::move(reader).reply(parsed);
    } catch (const std::exception& problem) {
        return {{std::nullopt, problem.what()}, std::nullopt};
    }
}

}  // namespace sorafuda
