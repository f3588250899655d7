// The local client's tables, read from and written to its folder.
#include "steam/LocalSteamClient.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Tandrevel
{

namespace
{

// Bounds the memory a table line can ask for: 4096 by 4096 pixels at 4 bytes each is 67108864
// bytes.
constexpr int32_t LargestAvatar = 4096;

// Makes a value fit in one field of one line, since tabs separate fields and newlines end records.
// The backslash is doubled so that a backslash followed by t in the text is not read back as a
// tab.
std::string Escape(const std::string& text)
{
    std::string escaped;
    for (char c : text)
    {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

// Undoes Escape. A character after a backslash other than t, n or r stands for itself, which
// covers the doubled backslash. A lone backslash at the end is kept.
std::string Unescape(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size())
        {
            char next = text[++i];
            c = next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        }
        plain += c;
    }
    return plain;
}

// The whole text must be the number, and the number must fit.
template <class Number> bool ReadNumber(const std::string& text, Number& value)
{
    const char* end = text.data() + text.size();
    // The parser takes no leading space or plus sign, and no minus for unsigned types. "12x" stops
    // at the x and fails the end test; 4294967296 for a 32-bit field fails as out of range.
    auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// A name read from the tables is used only as one name inside the folder.
bool IsPlainName(const std::string& name)
{
    // Both kinds of slash are refused on every platform, so the name cannot lead into another
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Reads raw pixels of a size known beforehand: 64 by 64 needs exactly 16384 bytes. A shorter file
// fails in the read, a longer one at the last test.
bool ReadAvatar(const std::string& path, size_t bytes, std::vector<uint8_t>& avatar)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    avatar.resize(bytes);
    if (!file.read(reinterpret_cast<char*>(avatar.data()), std::streamsize(bytes)))
        return false;
    // Exactly the image's bytes, nothing after them.
    return file.peek() == std::char_traits<char>::eof();
}

} // namespace

// Replaces the tables in memory with those of the state file. If the file cannot be opened they
// simply end up empty, and a line that ReadRecord refuses is skipped without stopping the rest.
void LocalSteamClient::Load()
{
    users.clear();
    images.clear();
    fetched.clear();
    fetching.clear();
    boards.clear();
    items.clear();
    subscriptions.clear();
    achievements.clear();
    stats.clear();
    screenshots.clear();
    states.clear();
    listings.clear();
    std::ifstream file(folder + "/" + StateFile, std::ios::binary);
    std::string line;
    while (std::getline(file, line))
    {
        // The file is read in binary, so Windows line ends leave a carriage return. Removing it
        // loses no data, because Escape never writes a raw one.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        size_t from = 0;
        for (;;)
        {
            size_t tab = line.find('\t', from);
            // The line is split before unescaping, so a tab inside a value is not taken for a
            // separator. For the last field tab is npos and the length runs to the end of the
            // line.
            fields.push_back(Unescape(line.substr(from, tab - from)));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        ReadRecord(fields);
    }
}

// Stores one record and returns whether it was taken. The number of fields must match exactly, and
// nothing is stored until all of them have been read. For records with a key, the first one wins
// and a repeat is refused. The list must hold at least one field, which Load ensures even for an
// empty line.
bool LocalSteamClient::ReadRecord(const std::vector<std::string>& fields)
{
    const std::string& kind = fields[0];
    if (kind == "user" && fields.size() == 6)
    {
        uint64_t id = 0;
        User user;
        user.name = fields[2];
        user.avatarfile = fields[3];
        if (!ReadNumber(fields[1], id) || users.count(id) || !ReadNumber(fields[4], user.width) ||
            !ReadNumber(fields[5], user.height))
            return false;
        // A user without an avatar file is kept without an image, but one whose named avatar
        // cannot be used is refused as a whole.
        if (!user.avatarfile.empty())
        {
            // The name and the size limits are tested before ReadAvatar, so the byte count comes
            // from positive, bounded numbers.
            if (!IsPlainName(user.avatarfile) || user.width < 1 || user.height < 1 ||
                user.width > LargestAvatar || user.height > LargestAvatar ||
                !ReadAvatar(folder + "/" + user.avatarfile, size_t(user.width) * size_t(user.height) * 4,
                            user.avatar))
                return false;
            images.push_back(id);
            // Image numbers count from 1: the first avatar gets 1 and its user's id sits at index
            // 0 of images.
            user.image = int32_t(images.size());
        }
        users[id] = std::move(user);
        return true;
    }
    if (kind == "board" && fields.size() == 4)
    {
        Board board;
        board.name = fields[1];
        if (!ReadNumber(fields[2], board.sortmethod) || !ReadNumber(fields[3], board.displaytype) ||
            std::any_of(boards.begin(), boards.end(),
                        [&](const Board& held) { return held.name == board.name; }))
            return false;
        boards.push_back(std::move(board));
        return true;
    }
    if (kind == "score" && fields.size() == 4)
    {
        // A score needs its board to be loaded already, so board lines must come before their
        // scores.
        auto board = std::find_if(boards.begin(), boards.end(),
                                  [&](const Board& held) { return held.name == fields[1]; });
        uint64_t user = 0;
        int32_t score = 0;
        if (board == boards.end() || !ReadNumber(fields[2], user) || !ReadNumber(fields[3], score))
            return false;
        // The insertion itself refuses a second score for the same user on one board.
        return board->scores.emplace(user, score).second;
    }
    if (kind == "item" && fields.size() == 12)
    {
        ItemDetailsReceived item;
        if (!ReadNumber(fields[1], item.item) || !ReadNumber(fields[2], item.owner) ||
            !ReadNumber(fields[3], item.created) || !ReadNumber(fields[4], item.updated) ||
            !ReadNumber(fields[5], item.file) || !ReadNumber(fields[6], item.preview) ||
            items.count(item.item))
            return false;
        item.filename = fields[7];
        item.title = fields[8];
        item.description = fields[9];
        item.url = fields[10];
        item.tags = fields[11];
        // The result is not part of the record; every item held in the table counts as found.
        item.result = 1;
        items[item.item] = std::move(item);
        return true;
    }
    if (kind == "achievement" && fields.size() == 3)
    {
        int32_t achieved = 0;
        // Only 0 and 1 are accepted, as Save writes them.
        if (!ReadNumber(fields[2], achieved) || achieved < 0 || achieved > 1 || achievements.count(fields[1]))
            return false;
        achievements[fields[1]] = achieved == 1;
        return true;
    }
    if (kind == "stat" && fields.size() == 3)
    {
        int32_t value = 0;
        if (!ReadNumber(fields[2], value) || stats.count(fields[1]))
            return false;
        stats[fields[1]] = value;
        return true;
    }
    if (kind == "screenshot" && fields.size() == 4)
    {
        // Screenshots have no key, so repeated lines are all kept, in file order.
        Screenshot screenshot{fields[1], 0, 0};
        if (!IsPlainName(screenshot.file) || !ReadNumber(fields[2], screenshot.width) ||
            !ReadNumber(fields[3], screenshot.height))
            return false;
        screenshots.push_back(std::move(screenshot));
        return true;
    }
    // A listing is stored whether or not its item exists, so the two kinds of line may come in
    // either order.
    if (kind == "listing" && fields.size() == 6)
    {
        uint64_t id = 0;
        Listing listing;
        listing.preview = fields[3];
        if (!ReadNumber(fields[1], id) || !ReadNumber(fields[2], listing.visibility) ||
            !ReadNumber(fields[4], listing.app) || !ReadNumber(fields[5], listing.type) || listings.count(id))
            return false;
        listings[id] = listing;
        return true;
    }
    if (kind == "itemstate" && fields.size() == 3)
    {
        uint64_t id = 0;
        uint32_t state = 0;
        if (!ReadNumber(fields[1], id) || !ReadNumber(fields[2], state) || states.count(id))
            return false;
        states[id] = state;
        return true;
    }
    if (kind == "subscription" && fields.size() == 2)
    {
        uint64_t id = 0;
        // Subscriptions are a plain list, searched for repeats so that its order is kept.
        if (!ReadNumber(fields[1], id) ||
            std::find(subscriptions.begin(), subscriptions.end(), id) != subscriptions.end())
            return false;
        subscriptions.push_back(id);
        return true;
    }
    // Unknown kinds and wrong field counts end here. Save writes only what the tables hold, so a
    // refused line is gone from the file after the next save.
    return false;
}

// Writes all the tables anew on each call. Every line must have the kind, order and number of
// fields that ReadRecord expects, so a new field has to be added in both places.
void LocalSteamClient::Save() const
{
    std::ostringstream text;
    auto line = [&](std::initializer_list<std::string> fields)
    {
        // The separator is empty before the first field only, so no line starts or ends with an
        // extra tab.
        const char* separator = "";
        for (const std::string& field : fields)
        {
            text << separator << Escape(field);
            separator = "\t";
        }
        text << '\n';
    };
    for (const auto& [id, user] : users)
        line({"user", std::to_string(id), user.name, user.avatarfile, std::to_string(user.width),
              std::to_string(user.height)});
    for (const Board& board : boards)
        line({"board", board.name, std::to_string(board.sortmethod), std::to_string(board.displaytype)});
    // Scores get their own loop after all the boards, because ReadRecord refuses a score whose
    // board it has not met.
    for (const Board& board : boards)
        for (const auto& [user, score] : board.scores)
            line({"score", board.name, std::to_string(user), std::to_string(score)});
    for (const auto& [id, item] : items)
        line({"item", std::to_string(id), std::to_string(item.owner), std::to_string(item.created),
              std::to_string(item.updated), std::to_string(item.file), std::to_string(item.preview),
              item.filename, item.title, item.description, item.url, item.tags});
    for (uint64_t id : subscriptions)
        line({"subscription", std::to_string(id)});
    for (const auto& [name, achieved] : achievements)
        line({"achievement", name, achieved ? "1" : "0"});
    for (const auto& [name, value] : stats)
        line({"stat", name, std::to_string(value)});
    for (const Screenshot& screenshot : screenshots)
        line({"screenshot", screenshot.file, std::to_string(screenshot.width),
              std::to_string(screenshot.height)});
    for (const auto& [id, listing] : listings)
        line({"listing", std::to_string(id), std::to_string(listing.visibility), listing.preview,
              std::to_string(listing.app), std::to_string(listing.type)});
    for (const auto& [id, state] : states)
        line({"itemstate", std::to_string(id), std::to_string(state)});
    // A whole new file in place of the old one: a failure leaves the old one as it was.
    std::string path = folder + "/" + StateFile;
    std::string temporary = path + ".new";
    {
        // The inner block closes the file before it is renamed.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text.str();
        // If the text could not be written out in full, the rename is skipped.
        if (!file.flush())
            return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

} // namespace Tandrevel
