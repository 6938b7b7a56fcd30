#include "controller_sim_image.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace sim {
namespace {

// Small deterministic generator: the same seed gives the same image on every platform
// (std:: distributions are not portable across standard libraries).
class Rng {
public:
    explicit Rng(std::uint32_t seed) : m_state(seed ? seed : 0x9E3779B9u) {}
    std::uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // Uniform enough in [0, n) for picking test data.
    std::uint32_t below(std::uint32_t n) { return n ? next() % n : 0; }

private:
    std::uint32_t m_state;
};

struct Stamp {
    int year, month, day, hour, minute, second;
};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// 0 = Monday .. 6 = Sunday.
int weekday(int y, int m, int d)
{
    // Days since 1970-01-01 (a Thursday), proleptic Gregorian.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = long(era) * 146097 + doe - 719468;
    return int(((days % 7) + 7 + 3) % 7);
}

void nextDay(int &y, int &m, int &d)
{
    if (++d > daysInMonth(y, m)) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
}

void putRecord(Image &image, std::size_t index, const Stamp &t, std::uint32_t key, std::uint8_t evnh,
               std::uint8_t evn)
{
    std::uint8_t *r = image.data() + index * kRecordBytes;
    std::fill(r, r + kRecordBytes, std::uint8_t(0));
    r[0] = std::uint8_t(t.year - 2000);
    r[1] = std::uint8_t(t.month);
    r[2] = std::uint8_t(t.day);
    r[3] = std::uint8_t(t.hour);
    r[4] = std::uint8_t(t.minute);
    r[5] = std::uint8_t(t.second);
    r[9] = std::uint8_t(key >> 16);
    r[10] = std::uint8_t(key >> 8);
    r[11] = std::uint8_t(key);
    r[12] = evnh;
    r[13] = evn;
}

void fillRecords(Image &image, std::size_t first, std::size_t count, std::uint8_t value)
{
    std::fill_n(image.begin() + std::ptrdiff_t(first * kRecordBytes), count * kRecordBytes, value);
}

// One event as a controller would log it: a reader (1..4) and an event code. Key 000000
// marks events without a card (exit button, door held open).
void putEvent(Image &image, std::size_t index, const Stamp &t, Rng &rng)
{
    const auto reader = std::uint8_t(1 + rng.below(4));
    if (rng.below(100) < 7) {
        putRecord(image, index, t, 0, reader, rng.below(3) ? 0x20 : 0x21);
        return;
    }
    const std::uint32_t key = 0x000101 + rng.below(16);
    putRecord(image, index, t, key, reader, rng.below(100) < 6 ? 0x02 : 0x01);
}

// Seconds of the day for one event of a working day: most at arrival and departure.
int workdaySecond(Rng &rng)
{
    const auto pick = rng.below(100);
    if (pick < 35)
        return 7 * 3600 + 45 * 60 + int(rng.below(105 * 60)); // 07:45 .. 09:30
    if (pick < 70)
        return 17 * 3600 + int(rng.below(120 * 60)); // 17:00 .. 19:00
    return 9 * 3600 + 30 * 60 + int(rng.below(450 * 60)); // 09:30 .. 17:00
}

// A realistic memory: about three thousand events from January to April 2026 in order
// from the start of memory, a few records with impossible dates among them, then erased
// memory with some zeroed and some AA-patterned pages, as a controller leaves it.
void generateDemo(Image &image, std::uint32_t seed)
{
    Rng rng(seed);
    std::fill(image.begin(), image.end(), std::uint8_t(0xFF));

    std::size_t cursor = 0;
    int y = 2026, m = 1, d = 12;
    const int lastMonth = 4, lastDay = 10;
    int dayNumber = 0;
    while (!(y == 2026 && (m > lastMonth || (m == lastMonth && d > lastDay)))) {
        const bool workday = weekday(y, m, d) < 5;
        const int count = workday ? 30 + int(rng.below(31)) : int(rng.below(7));
        std::vector<int> seconds;
        for (int i = 0; i < count; ++i)
            seconds.push_back(workday ? workdaySecond(rng) : 10 * 3600 + int(rng.below(6 * 3600)));
        std::sort(seconds.begin(), seconds.end());
        for (std::size_t i = 1; i < seconds.size(); ++i)
            seconds[i] = std::max(seconds[i], seconds[i - 1] + 1);
        for (int s : seconds) {
            const Stamp t{y, m, d, s / 3600, (s / 60) % 60, s % 60};
            putEvent(image, cursor++, t, rng);
        }
        // Records that look like events but carry no real date; the download keeps them
        // as raw records and leaves them out of the event list.
        switch (dayNumber) {
        case 9: // month 00
            putRecord(image, cursor++, {2026, 0, 21, 9, 12, 40}, 0x000105, 1, 0x01);
            break;
        case 30: // 31 April
            putRecord(image, cursor++, {2026, 4, 31, 8, 3, 11}, 0x000109, 2, 0x01);
            break;
        case 45: // 29 February 2013
            putRecord(image, cursor++, {2013, 2, 29, 18, 44, 2}, 0x00010C, 3, 0x01);
            break;
        case 61: // month 00 again, key 000000
            putRecord(image, cursor++, {2026, 0, 3, 12, 0, 0}, 0, 4, 0x20);
            break;
        case 77: // 31 April again
            putRecord(image, cursor++, {2026, 4, 31, 17, 30, 59}, 0x000110, 1, 0x02);
            break;
        default:
            break;
        }
        nextDay(y, m, d);
        ++dayNumber;
    }
    // The rest of the last page: zeroed records, then whole pages of each fill pattern.
    const std::size_t lastPage = (cursor + kRecordsPerPage - 1) / kRecordsPerPage;
    fillRecords(image, cursor, lastPage * kRecordsPerPage - cursor, 0x00);
    fillRecords(image, lastPage * kRecordsPerPage, 4 * kRecordsPerPage, 0x00);
    fillRecords(image, 1000 * kRecordsPerPage, 16 * kRecordsPerPage, 0xAA);
    // One page mixing the three patterns record by record.
    for (std::size_t i = 0; i < kRecordsPerPage; ++i)
        fillRecords(image, 2000 * kRecordsPerPage + i, 1, i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0xAA : 0xFF);
}

// N valid events from the start of memory, one to two minutes apart from
// 2026-01-01 00:00:00, keys and codes varying; the rest erased (FF).
void generateFull(Image &image, std::size_t count, std::uint32_t seed)
{
    Rng rng(seed);
    std::fill(image.begin(), image.end(), std::uint8_t(0xFF));
    int y = 2026, m = 1, d = 1;
    long secondOfDay = 0;
    for (std::size_t i = 0; i < count; ++i) {
        secondOfDay += 60 + long(rng.below(61));
        while (secondOfDay >= 86400) {
            secondOfDay -= 86400;
            nextDay(y, m, d);
        }
        const Stamp t{y, m, d, int(secondOfDay / 3600), int(secondOfDay / 60 % 60), int(secondOfDay % 60)};
        putEvent(image, i, t, rng);
    }
}

} // namespace

bool generateImage(const std::string &spec, std::uint32_t seed, Image &image, std::string &error)
{
    image.assign(kImageBytes, 0xFF);
    if (spec == "blank")
        return true;
    if (spec == "demo") {
        generateDemo(image, seed);
        return true;
    }
    if (spec.rfind("full:", 0) == 0) {
        const std::string number = spec.substr(5);
        std::size_t count = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
        if (number.empty() || ec != std::errc() || end != number.data() + number.size()
            || count > kRecordCapacity) {
            error = "full:N needs N from 0 to " + std::to_string(kRecordCapacity);
            return false;
        }
        generateFull(image, count, seed);
        return true;
    }
    error = "unknown generator '" + spec + "' (demo, blank or full:N)";
    return false;
}

bool loadImage(const std::string &path, Image &image, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open image " + path;
        return false;
    }
    image.assign(kImageBytes + 1, 0);
    in.read(reinterpret_cast<char *>(image.data()), std::streamsize(image.size()));
    const auto got = std::size_t(in.gcount());
    if (got != kImageBytes) {
        error = "image " + path + " holds " + (got > kImageBytes ? "more than " : "") + std::to_string(got)
            + " bytes; it must hold exactly " + std::to_string(kImageBytes);
        return false;
    }
    image.resize(kImageBytes);
    return true;
}

bool saveImage(const std::string &path, const Image &image, std::string &error)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
        out.close();
        if (!out) {
            error = "cannot write image " + path;
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write image " + path;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::size_t pageOffset(unsigned pageAddress)
{
    const std::size_t page = pageAddress / 2;
    return page < kPageCount ? page * kPageBytes : kImageBytes;
}

} // namespace sim
