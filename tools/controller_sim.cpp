// Controller simulator: answers read-page and test-signal requests over UDP like an
// access controller, from a memory image, with optional faults for tests.
// Deliberately independent of the program's own protocol code, so that a fault in one
// is not mirrored in the other.
#include "controller_sim_image.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using sim::Image;

// Length of a read-page answer: 13 header bytes, 512 page bytes and one checksum byte (13 + 512 +
// 1 = 526), which is 0x020E when written into the two length bytes.
constexpr std::size_t kAnswerBytes = 526;
// Page data starts right after the 13-byte header, so the checksum lands at index 525.
constexpr std::size_t kDataOffset = 13;
constexpr std::uint8_t kMarker = 0x23;
constexpr std::uint8_t kReadPage = 0xDA;
constexpr std::uint8_t kTestSignal = 0xCC;

// Printed as-is by -h/--help; parseOptions holds the actual limits, so the two must be kept in
// step when an option changes.
const char kUsage[] = R"(controller_sim: answers an access controller's read-page and test-signal
requests over UDP from a memory image of 6144 pages x 512 bytes (3,145,728 bytes).

Protocol
  read page    23 00 08 DA 00 AH AL CS   (CS brings the byte sum to 0 mod 256)
    answer     526 bytes: 23 02 0E DA 00 AH AL 00 00 00 00 00 00, the 512 bytes of the
               page, one checksum byte (with --no-echo bytes 4-6 are 00 00 00). Page address a = AH*256+AL selects page a/2,
               memory bytes (a/2)*512 .. (a/2)*512+511; the program asks 0,2,..,12286.
               Addresses past the end of memory read as erased (FF).
  test signal  23 00 06 CC 00 0B, answered with the same six bytes.
  Answers go to the requester's IP address at the reply port (not its source port).
  Malformed requests are logged and counted and not answered.

Options
  --listen ADDR          address to listen on (default 127.0.0.1; IPv6 accepted)
  --port N               port to listen on (default 7715)
  --reply-port N         port the answers are sent to (default 7714)
  --image FILE           memory image, exactly 3,145,728 bytes
  --generate SPEC        build the image: demo | blank | full:N   (default blank)
  --seed N               seed for demo and full:N (default 1)
  --write-image FILE     save the image that is served
  --no-serve             with --write-image: write and exit without listening
  --delay-ms N           wait N ms before every answer (requests keep being served)
  --delay-pages LIST     pages --delay-ms applies to (default all)
  --drop-first N         leave the first N requests of each page unanswered
  --drop-pages LIST      pages --drop-first applies to (default all)
  --late-ms N            answer requests of the late pages N ms late (on top of --delay-ms)
  --late-pages LIST      pages that are answered late (default all)
  --late-first-only      only the first request of a late page is late; resends are answered at once
  --twice                answer every read-page request twice
  --twice-pages LIST     pages --twice applies to (default all)
  --truncate N           send only the first N bytes of each read-page answer
  --truncate-pages LIST  pages --truncate applies to (default all)
  --oversize N           append N bytes (EE) to each read-page answer
  --silent               never answer read-page requests (test signals still are)
  --no-echo              leave the page address out of read-page answers (bytes 4-6 all 00),
                         as a controller does that does not say which page it answers
  --silent-pages LIST    never answer requests for these pages
  --answer-malformed     also answer read-page requests with a wrong length or checksum
  --foreign-from ADDR    send a copy of each answer first from ADDR (a local address,
                         e.g. 127.0.0.2); its page data is replaced by records of
                         2029-12-31 23:59:59, key FFFFFF, codes EE EE
  --foreign-same         the foreign copy carries the genuine page data
  --foreign-only         send only the foreign copy
  --log FILE             one line per received datagram (flushed per line):
                         TIME SOURCE KIND ACTION HEX
  --ready-file FILE      written ("ready ADDR PORT PID") once listening
  --max-seconds N        exit by itself after N seconds (default 3600; 0 = never)
  -h, --help             this text

LIST is a comma-separated list of page addresses or ranges, decimal or 0x-hex,
e.g. 0,2,0x100-0x1FE. SIGTERM or SIGINT ends the simulator; it then prints a summary
line to stderr:
  controller_sim summary: requests=R answers=A malformed=M test_signals=T dropped=D
    foreign=F test_answers=U send_errors=E
requests: well-formed read-page requests; answers: read-page answer datagrams sent;
dropped: read-page requests left unanswered on purpose (--drop-first, --silent).
Log KIND: read:0xAAAA | test | malformed:REASON; ACTION: answered | twice | late |
dropped | silent | foreign-only | ignored.
)";

// A page-address filter for the per-fault options; the default (all = true) matches every address,
// so a fault option given without its LIST applies to every page.
struct PageSet {
    bool all = true;
    std::vector<std::pair<unsigned, unsigned>> ranges;

    bool contains(unsigned address) const
    {
        if (all)
            return true;
        // Linear scan over inclusive ranges; lists are short, so each request pays only a few
        // comparisons.
        return std::any_of(ranges.begin(), ranges.end(),
                           [address](const auto &r) { return address >= r.first && address <= r.second; });
    }
};

// Parses a whole string as decimal, or as hex after a 0x/0X prefix; any leftover character, sign
// or overflow gives nullopt, e.g. "0x1F" gives 31 but "12a" fails.
std::optional<unsigned long> parseNumber(std::string_view text)
{
    int base = 10;
    // The size > 2 test leaves a bare "0x" in base 10, where from_chars stops after the "0", so
    // the end check rejects it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The empty test catches "" and a prefix-only text such as "0X" that reach from_chars with
    // nothing to read.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Turns "0,2,0x100-0x1FE" into the ranges (0,0), (2,2), (256,510); an empty item (as in "0,,2"), a
// reversed range, or a value above 0xFFFF rejects the whole list.
std::optional<PageSet> parsePageSet(std::string_view text)
{
    PageSet set;
    set.all = false;
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // After the last item the rest becomes empty, so a trailing comma such as "0," ends the
        // loop instead of adding an empty item.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto dash = item.find('-');
        const auto first = parseNumber(item.substr(0, dash));
        // A single number becomes a one-address range with first == last.
        const auto last = dash == std::string_view::npos ? first : parseNumber(item.substr(dash + 1));
        if (!first || !last || *first > 0xFFFF || *last > 0xFFFF || *last < *first)
            return std::nullopt;
        set.ranges.emplace_back(unsigned(*first), unsigned(*last));
    }
    // An empty list is refused, since an explicit list that matched nothing would be a surprising
    // reading of the option.
    if (set.ranges.empty())
        return std::nullopt;
    return set;
}

// Defaults match the usage text; the PageSet members default to all pages.
struct Options {
    std::string listen = "127.0.0.1";
    unsigned port = 7715;
    unsigned replyPort = 7714;
    std::string imageFile;
    std::string generate = "blank";
    std::uint32_t seed = 1;
    std::string writeImage;
    bool noServe = false;
    unsigned delayMs = 0;
    PageSet delayPages;
    unsigned dropFirst = 0;
    PageSet dropPages;
    unsigned lateMs = 0;
    PageSet latePages;
    bool lateFirstOnly = false;
    bool twice = false;
    PageSet twicePages;
    std::optional<std::size_t> truncate;
    PageSet truncatePages;
    std::size_t oversize = 0;
    bool silent = false;
    // Optional because a default PageSet matches everything; absent here means no page is
    // silenced, while --silent alone silences every page.
    std::optional<PageSet> silentPages;
    bool noEcho = false;
    bool answerMalformed = false;
    std::string foreignFrom;
    bool foreignSame = false;
    bool foreignOnly = false;
    std::string logFile;
    std::string readyFile;
    unsigned maxSeconds = 3600;
};

// Exit code 2 marks a command-line error; main also uses 2 when the image cannot be built or
// loaded.
[[noreturn]] void usageError(const std::string &message)
{
    std::fprintf(stderr, "controller_sim: %s\n(see controller_sim --help)\n", message.c_str());
    std::exit(2);
}

// The options that only switch something on.
constexpr std::pair<std::string_view, bool Options::*> kSwitches[] = {
    {"--no-serve", &Options::noServe},         {"--late-first-only", &Options::lateFirstOnly},
    {"--twice", &Options::twice},              {"--silent", &Options::silent},
    {"--no-echo", &Options::noEcho},           {"--answer-malformed", &Options::answerMalformed},
    {"--foreign-same", &Options::foreignSame}, {"--foreign-only", &Options::foreignOnly},
};

// The options that take a text, and those that take a page list.
constexpr std::pair<std::string_view, std::string Options::*> kTexts[] = {
    {"--listen", &Options::listen},       {"--image", &Options::imageFile}, {"--generate", &Options::generate},
    {"--write-image", &Options::writeImage}, {"--foreign-from", &Options::foreignFrom},
    {"--log", &Options::logFile},         {"--ready-file", &Options::readyFile},
};
// Each page-list option fills a member that another option reads, for example --drop-pages narrows
// --drop-first.
constexpr std::pair<std::string_view, PageSet Options::*> kPageLists[] = {
    {"--delay-pages", &Options::delayPages}, {"--drop-pages", &Options::dropPages},
    {"--late-pages", &Options::latePages},   {"--twice-pages", &Options::twicePages},
    {"--truncate-pages", &Options::truncatePages},
};

// The entry of `table` named `arg`, or null.
template <class Table>
auto *Named(const Table &table, std::string_view arg)
{
    // Linear lookup by exact spelling; each table entry pairs an option name with a pointer to the
    // Options member it sets.
    const auto *entry = std::find_if(std::begin(table), std::end(table), [arg](const auto &e) { return e.first == arg; });
    return entry != std::end(table) ? entry : nullptr;
}

// Walks argv once; switches are matched first because they take no value, and every other option
// consumes the next argument through the value lambda.
Options parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (const auto *on = Named(kSwitches, arg)) {
            o.*(on->second) = true;
            continue;
        }
        // Advances i past the consumed argument, so a value that itself starts with "--" is taken
        // as the value, not as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        // Range-checks against max before narrowing; for example --truncate accepts 0..526, and
        // --oversize is capped at 65000 - 526 so an answer stays at most 65000 bytes.
        auto number = [&](unsigned long max) -> unsigned long {
            const std::string text = value();
            const auto n = parseNumber(text);
            if (!n || *n > max)
                usageError(std::string(arg) + ": '" + text + "' is not a number from 0 to " + std::to_string(max));
            return *n;
        };
        auto pages = [&]() -> PageSet {
            const std::string text = value();
            const auto set = parsePageSet(text);
            if (!set)
                usageError(std::string(arg) + ": '" + text + "' is not a page list like 0,2,0x100-0x1FE");
            return *set;
        };
        if (const auto *text = Named(kTexts, arg)) {
            o.*(text->second) = value();
        } else if (const auto *list = Named(kPageLists, arg)) {
            o.*(list->second) = pages();
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--port") {
            o.port = unsigned(number(65535));
        } else if (arg == "--reply-port") {
            o.replyPort = unsigned(number(65535));
        } else if (arg == "--seed") {
            o.seed = std::uint32_t(number(0xFFFFFFFFul));
        } else if (arg == "--delay-ms") {
            o.delayMs = unsigned(number(3600000));
        } else if (arg == "--drop-first") {
            o.dropFirst = unsigned(number(1000000));
        } else if (arg == "--late-ms") {
            o.lateMs = unsigned(number(3600000));
        } else if (arg == "--truncate") {
            o.truncate = std::size_t(number(kAnswerBytes));
        } else if (arg == "--oversize") {
            o.oversize = std::size_t(number(65000 - kAnswerBytes));
        } else if (arg == "--silent-pages") {
            o.silentPages = pages();
        } else if (arg == "--max-seconds") {
            // Cap is ten years in seconds (10 * 365 * 86400 = 315,360,000), which fits in
            // unsigned.
            o.maxSeconds = unsigned(number(10u * 365 * 86400));
        } else {
            usageError("unknown option " + std::string(arg));
        }
    }
    // Only a --generate other than the default blank is detected, so --image together with an
    // explicit --generate blank is accepted and the image file wins in main.
    if (!o.imageFile.empty() && o.generate != "blank")
        usageError("give either --image or --generate, not both");
    if (o.noServe && o.writeImage.empty())
        usageError("--no-serve needs --write-image");
    if ((o.foreignSame || o.foreignOnly) && o.foreignFrom.empty())
        usageError("--foreign-same and --foreign-only need --foreign-from");
    return o;
}

// An address with room for either family.
struct Endpoint {
    // Zero-initialised storage big enough for IPv4 or IPv6; length is the size actually used, so
    // bind and sendmsg get the right address size.
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    // Formats IPv4 as "a.b.c.d:port" and IPv6 as "[addr]:port"; any family other than AF_INET
    // takes the IPv6 branch.
    std::string text() const
    {
        char host[INET6_ADDRSTRLEN] = "?";
        unsigned port = 0;
        if (family() == AF_INET) {
            const auto *a = reinterpret_cast<const sockaddr_in *>(&storage);
            inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            port = ntohs(a->sin_port);
            return std::string(host) + ":" + std::to_string(port);
        }
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&storage);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    // Used to redirect an answer from the requester's source port to --reply-port while keeping
    // its IP address.
    void setPort(unsigned port)
    {
        if (family() == AF_INET)
            reinterpret_cast<sockaddr_in *>(&storage)->sin_port = htons(std::uint16_t(port));
        else
            reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port = htons(std::uint16_t(port));
    }
};

// Accepts only numeric addresses, no host names; a bracketed form such as "[::1]" is unwrapped
// first, and IPv4 is tried before IPv6.
std::optional<Endpoint> makeEndpoint(std::string host, unsigned port)
{
    Endpoint e;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&e.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        e.length = sizeof(sockaddr_in);
        return e;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&e.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        e.length = sizeof(sockaddr_in6);
        return e;
    }
    return std::nullopt;
}

bool isWildcard(const Endpoint &e)
{
    if (e.family() == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(&e.storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6 *>(&e.storage)->sin6_addr);
}

// Upper-case hex without separators; an empty buffer gives "-" so the log line keeps its five
// space-separated fields.
std::string hexBytes(const std::uint8_t *data, std::size_t size)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    if (size == 0)
        return "-";
    std::string text(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 15];
    }
    return text;
}

// Returns the byte that makes the total come to 0 mod 256: data summing to 499 gives 13, since 499
// + 13 = 512. Run over a whole valid message including its checksum it returns 0, which is how
// handle checks requests.
std::uint8_t checksumOf(const std::uint8_t *data, std::size_t size)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += data[i];
    return std::uint8_t(-sum);
}

// Local wall-clock time with milliseconds, such as "...T12:00:05.042", for log lines; the steady
// clock is used for all timing instead.
std::string wallClockText()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Writes the milliseconds right after the strftime output; n is the count strftime wrote, so
    // the suffix overwrites its terminating zero.
    std::snprintf(text + n, sizeof text - n, ".%03ld", ts.tv_nsec / 1000000);
    return text;
}

struct Counters {
    unsigned long requests = 0;    // read-page requests, well-formed
    unsigned long answers = 0;     // read-page answer datagrams sent (foreign copies counted apart)
    // Test-signal echoes sent, counted apart from page answers.
    unsigned long testAnswers = 0;
    unsigned long malformed = 0;
    unsigned long testSignals = 0;
    unsigned long dropped = 0;     // read-page requests left unanswered on purpose
    // Foreign copies sent from the --foreign-from socket.
    unsigned long foreign = 0;
    // Failed sendmsg calls; a failed datagram is not retried and raises no other counter.
    unsigned long sendErrors = 0;
};

// One datagram waiting to be sent; source holds the arrival-address info used as the reply's local
// address.
struct Pending {
    Clock::time_point due;
    unsigned long sequence;
    std::vector<std::uint8_t> bytes;
    Endpoint destination;
    std::optional<in_pktinfo> source;
    bool foreign;
    bool pageAnswer;
    // Orders by due time, then by sequence, so with std::greater the queue releases the earliest
    // datagram first and ties leave in the order they were scheduled.
    bool operator>(const Pending &other) const
    {
        return due != other.due ? due > other.due : sequence > other.sequence;
    }
};

// Owns the sockets, the signal fd, the log and the send queue; run opens everything, then loops on
// poll, receiving requests, scheduling answers and sending due ones until a signal or the
// deadline.
class Simulator {
public:
    Simulator(Options options, Image image) : m_o(std::move(options)), m_image(std::move(image)) {}
    int run();

private:
    bool openSockets();
    void receiveAll();
    void handle(const std::uint8_t *data, std::size_t size, const Endpoint &from,
                const std::optional<in_pktinfo> &arrivedAt);
    void answerPage(unsigned address, const Endpoint &from, const std::optional<in_pktinfo> &arrivedAt,
                    std::string &action);
    void schedule(std::vector<std::uint8_t> bytes, const Endpoint &to, const std::optional<in_pktinfo> &source,
                  bool foreign, bool pageAnswer, unsigned delayMs);
    void sendDue();
    void transmit(const Pending &p);
    void log(const Endpoint &from, const std::string &kind, const std::string &action, const std::uint8_t *data,
             std::size_t size);
    void printSummary() const;

    Options m_o;
    Image m_image;
    int m_socket = -1;
    int m_foreignSocket = -1;
    int m_signals = -1;
    bool m_wildcard = false;
    std::FILE *m_log = nullptr;
    Counters m_count;
    // One counter per 16-bit address, so any address from the two request bytes indexes safely;
    // counts feed --drop-first and --late-first-only.
    std::vector<unsigned> m_requestsPerPage = std::vector<unsigned>(65536, 0);
    // Min-heap of delayed datagrams; its top gives the next wake-up time in run.
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> m_pending;
    unsigned long m_sequence = 0;
};

// Opens the listening socket, the optional foreign-sender socket and the optional log, in that
// order; any failure returns false and run exits with 1.
bool Simulator::openSockets()
{
    const auto local = makeEndpoint(m_o.listen, m_o.port);
    if (!local) {
        std::fprintf(stderr, "controller_sim: --listen %s is not an IPv4 or IPv6 address\n", m_o.listen.c_str());
        return false;
    }
    m_wildcard = isWildcard(*local);
    m_socket = socket(local->family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        std::perror("controller_sim: socket");
        return false;
    }
    const int on = 1, off = 0;
    // On a wildcard IPv6 socket, turning V6ONLY off lets it also take IPv4 requests as mapped
    // addresses.
    if (local->family() == AF_INET6 && m_wildcard)
        setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Listening on every address: answer from the address the request was sent to, as a
    // controller with one address would, so the program's sender check sees the right peer.
    if (local->family() == AF_INET)
        setsockopt(m_socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // A 1 MiB receive buffer so bursts of requests are not dropped while answers are sent; a
    // refusal of this option is ignored.
    const int buffer = 1 << 20;
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (bind(m_socket, reinterpret_cast<const sockaddr *>(&local->storage), local->length) != 0) {
        std::fprintf(stderr, "controller_sim: cannot listen on %s: %s\n", local->text().c_str(), std::strerror(errno));
        return false;
    }
    if (!m_o.foreignFrom.empty()) {
        // Port 0 lets the system pick the sending port; only the source address matters for the
        // foreign copy.
        const auto foreign = makeEndpoint(m_o.foreignFrom, 0);
        if (!foreign) {
            std::fprintf(stderr, "controller_sim: --foreign-from %s is not an address\n", m_o.foreignFrom.c_str());
            return false;
        }
        m_foreignSocket = socket(foreign->family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_foreignSocket < 0
            || bind(m_foreignSocket, reinterpret_cast<const sockaddr *>(&foreign->storage), foreign->length) != 0) {
            std::fprintf(stderr, "controller_sim: cannot send from %s: %s\n", foreign->text().c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    if (!m_o.logFile.empty()) {
        // Opened with "w", so each run replaces an earlier log.
        m_log = std::fopen(m_o.logFile.c_str(), "w");
        if (!m_log) {
            std::fprintf(stderr, "controller_sim: cannot write log %s: %s\n", m_o.logFile.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Does nothing without --log; one flushed line per datagram lets a test read the log while the
// simulator still runs.
void Simulator::log(const Endpoint &from, const std::string &kind, const std::string &action,
                    const std::uint8_t *data, std::size_t size)
{
    if (!m_log)
        return;
    std::fprintf(m_log, "%s %s %s %s %s\n", wallClockText().c_str(), from.text().c_str(), kind.c_str(),
                 action.c_str(), hexBytes(data, size).c_str());
    std::fflush(m_log);
}

// Stamps every datagram with the next sequence number, even one sent at once, so queued datagrams
// keep scheduling order among equal due times.
void Simulator::schedule(std::vector<std::uint8_t> bytes, const Endpoint &to, const std::optional<in_pktinfo> &source,
                         bool foreign, bool pageAnswer, unsigned delayMs)
{
    Pending p{Clock::now() + std::chrono::milliseconds(delayMs), m_sequence++, std::move(bytes), to, source, foreign,
              pageAnswer};
    // A zero delay bypasses the queue and sends now, so it may leave before earlier datagrams that
    // are still delayed.
    if (delayMs == 0)
        transmit(p);
    else
        m_pending.push(std::move(p));
}

// Picks the socket by the foreign flag and attaches the arrival address as the source when one is
// known; counters rise only after a successful send.
void Simulator::transmit(const Pending &p)
{
    const int fd = p.foreign ? m_foreignSocket : m_socket;
    iovec iov{const_cast<std::uint8_t *>(p.bytes.data()), p.bytes.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_storage *>(&p.destination.storage);
    msg.msg_namelen = p.destination.length;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // Foreign copies never carry the arrival address, because their socket is bound to the
    // --foreign-from address.
    if (p.source && !p.foreign) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // Only the local address is set; the interface index stays 0, leaving the route choice to
        // the system.
        info.ipi_spec_dst = p.source->ipi_spec_dst;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    if (sendmsg(fd, &msg, 0) < 0) {
        ++m_count.sendErrors;
        std::fprintf(stderr, "controller_sim: sending to %s failed: %s\n", p.destination.text().c_str(),
                     std::strerror(errno));
        return;
    }
    if (p.foreign)
        ++m_count.foreign;
    else if (p.pageAnswer)
        ++m_count.answers;
    else
        ++m_count.testAnswers;
}

// Sends every queued datagram whose time has come, earliest first; called on each loop pass so
// late wake-ups still flush everything overdue.
void Simulator::sendDue()
{
    const auto now = Clock::now();
    while (!m_pending.empty() && m_pending.top().due <= now) {
        // transmit runs on the top element before pop, since the reference from top is invalid
        // after pop.
        transmit(m_pending.top());
        m_pending.pop();
    }
}

// Decides the fault handling for one request, builds and schedules the answer, and reports what
// happened through action for the log.
void Simulator::answerPage(unsigned address, const Endpoint &from, const std::optional<in_pktinfo> &arrivedAt,
                           std::string &action)
{
    // Counted before the silent and drop checks, so ignored requests still count: with
    // --drop-first 1 and --late-first-only, the first request is dropped and the second sees seen
    // == 2, so it is not late.
    const unsigned seen = ++m_requestsPerPage[address];
    const bool silent = m_o.silent || (m_o.silentPages && m_o.silentPages->contains(address));
    if (silent) {
        ++m_count.dropped;
        action = "silent";
        return;
    }
    // With --drop-first 2, requests 1 and 2 of a page go unanswered and request 3 is the first
    // answered.
    if (m_o.dropFirst > 0 && seen <= m_o.dropFirst && m_o.dropPages.contains(address)) {
        ++m_count.dropped;
        action = "dropped";
        return;
    }

    std::vector<std::uint8_t> answer(kAnswerBytes, 0);
    answer[0] = kMarker;
    answer[1] = std::uint8_t(kAnswerBytes >> 8);
    answer[2] = std::uint8_t(kAnswerBytes & 0xFF);
    answer[3] = kReadPage;
    // Without echo, bytes 4 to 6 stay 0, as the usage text describes.
    if (!m_o.noEcho) {
        answer[5] = std::uint8_t(address >> 8);
        answer[6] = std::uint8_t(address & 0xFF);
    }
    const std::size_t offset = sim::pageOffset(address);
    // An offset at or past the image size reads as erased memory, every byte 0xFF.
    if (offset < m_image.size())
        std::memcpy(answer.data() + kDataOffset, m_image.data() + offset, sim::kPageBytes);
    else
        std::memset(answer.data() + kDataOffset, 0xFF, sim::kPageBytes);
    // The checksum covers the 525 bytes before it; the oversize padding added next is outside it.
    answer[kAnswerBytes - 1] = checksumOf(answer.data(), kAnswerBytes - 1);
    answer.insert(answer.end(), m_o.oversize, std::uint8_t(0xEE));
    // Truncation comes after padding, so it cuts the padded answer; a limit at or above the
    // current size changes nothing, and 0 leaves an empty datagram.
    if (m_o.truncate && m_o.truncatePages.contains(address) && *m_o.truncate < answer.size())
        answer.resize(*m_o.truncate);

    // --delay-ms follows --delay-pages, and --late-ms adds on top: with 100 and 500 a late page
    // waits 600 ms.
    unsigned delay = m_o.delayPages.contains(address) ? m_o.delayMs : 0;
    const bool late = m_o.lateMs > 0 && m_o.latePages.contains(address) && (!m_o.lateFirstOnly || seen == 1);
    if (late)
        delay += m_o.lateMs;
    const int copies = m_o.twice && m_o.twicePages.contains(address) ? 2 : 1;

    // Answers go to the requester's IP at the reply port, not to the port the request came from.
    Endpoint to = from;
    to.setPort(m_o.replyPort);
    if (m_foreignSocket >= 0) {
        std::vector<std::uint8_t> copy = answer;
        // Fills the page area with a repeating 16-byte pattern; the checksum byte stays the one
        // computed for the genuine page.
        if (!m_o.foreignSame) {
            static constexpr std::uint8_t marker[16] = {0x1D, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0, 0, 0,
                                                        0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0, 0};
            // Stops at the copy's own size so a truncated answer is not written past its end.
            for (std::size_t i = kDataOffset; i < std::min(copy.size(), kDataOffset + sim::kPageBytes); ++i)
                copy[i] = marker[(i - kDataOffset) % 16];
        }
        // Scheduled before the genuine answers with the same delay, so the sequence order makes
        // the foreign copy leave first; only one copy is made even with --twice.
        schedule(std::move(copy), to, std::nullopt, true, true, delay);
    }
    if (!m_o.foreignOnly) {
        for (int i = 0; i < copies; ++i)
            schedule(answer, to, m_wildcard ? arrivedAt : std::nullopt, false, true, delay);
    }
    // A late page reports "late" even if also sent twice; --foreign-only overrides both.
    action = late ? "late" : copies == 2 ? "twice" : "answered";
    if (m_o.foreignOnly)
        action = "foreign-only";
}

// Validates a datagram, then echoes a test signal or answers a page request; every path writes
// exactly one log line.
void Simulator::handle(const std::uint8_t *data, std::size_t size, const Endpoint &from,
                       const std::optional<in_pktinfo> &arrivedAt)
{
    // A well-formed request: exact size, marker, length field equal to the size, checksum.
    auto malformedReason = [&]() -> const char * {
        // Checks run in a fixed order and the first failure names the reason, so a request with
        // several faults logs only the earliest one.
        if (size < 4)
            return "short";
        if (data[0] != kMarker)
            return "marker";
        if (data[3] == kReadPage && size != 8)
            return "size";
        if (data[3] == kTestSignal && size != 6)
            return "size";
        if (data[3] != kReadPage && data[3] != kTestSignal)
            return "command";
        // The two length bytes must equal the datagram size, 00 08 for a read request and 00 06
        // for a test signal.
        if (((unsigned(data[1]) << 8) | data[2]) != size)
            return "length-field";
        if (data[4] != 0)
            return "argument";
        // The test signal 23 00 06 CC 00 0B passes: its bytes sum to 256, which is 0 mod 256.
        if (checksumOf(data, size) != 0)
            return "checksum";
        return nullptr;
    };

    if (const char *reason = malformedReason()) {
        ++m_count.malformed;
        std::string action = "ignored";
        // With --answer-malformed, a read request still needs the marker, the command and at least
        // 7 bytes so the address bytes 5 and 6 exist; such answers do not raise the requests
        // counter.
        if (m_o.answerMalformed && size >= 7 && data[0] == kMarker && data[3] == kReadPage) {
            const unsigned address = (unsigned(data[5]) << 8) | data[6];
            answerPage(address, from, arrivedAt, action);
        }
        std::fprintf(stderr, "controller_sim: malformed request (%s) from %s, %s: %s\n", reason, from.text().c_str(),
                     action.c_str(), hexBytes(data, std::min<std::size_t>(size, 64)).c_str());
        log(from, std::string("malformed:") + reason, action, data, size);
        return;
    }

    if (data[3] == kTestSignal) {
        ++m_count.testSignals;
        Endpoint to = from;
        to.setPort(m_o.replyPort);
        // The echo is the request bytes unchanged; it follows --delay-ms for every test signal,
        // ignoring the page lists and --late-ms.
        schedule(std::vector<std::uint8_t>(data, data + size), to, m_wildcard ? arrivedAt : std::nullopt, false,
                 false, m_o.delayMs);
        log(from, "test", "answered", data, size);
        return;
    }

    ++m_count.requests;
    const unsigned address = (unsigned(data[5]) << 8) | data[6];
    std::string action;
    answerPage(address, from, arrivedAt, action);
    char kind[32];
    std::snprintf(kind, sizeof kind, "read:0x%04X", address);
    log(from, kind, action, data, size);
}

// Drains the socket without blocking until no datagram is left, so one poll wake-up serves a whole
// burst.
void Simulator::receiveAll()
{
    // 65536 bytes holds any UDP payload, so an oversized request arrives whole and is rejected by
    // size rather than cut short.
    static std::uint8_t buffer[65536];
    for (;;) {
        Endpoint from;
        iovec iov{buffer, sizeof buffer};
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_name = &from.storage;
        msg.msg_namelen = sizeof from.storage;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(m_socket, &msg, MSG_DONTWAIT);
        if (n < 0) {
            // ECONNREFUSED can be reported on a UDP socket after an earlier answer reached a
            // closed port; it and the would-block cases end the drain silently.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED)
                std::fprintf(stderr, "controller_sim: receive failed: %s\n", std::strerror(errno));
            return;
        }
        // The system sets msg_namelen to the real address length, needed for later sends to this
        // peer.
        from.length = msg.msg_namelen;
        std::optional<in_pktinfo> arrivedAt;
        // Only an IPv4 socket asks for IP_PKTINFO, so on IPv6 arrivedAt stays empty.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                arrivedAt = info;
            }
        }
        handle(buffer, std::size_t(n), from, arrivedAt);
    }
}

void Simulator::printSummary() const
{
    std::fprintf(stderr,
                 "controller_sim summary: requests=%lu answers=%lu malformed=%lu test_signals=%lu dropped=%lu "
                 "foreign=%lu test_answers=%lu send_errors=%lu\n",
                 m_count.requests, m_count.answers, m_count.malformed, m_count.testSignals, m_count.dropped,
                 m_count.foreign, m_count.testAnswers, m_count.sendErrors);
    std::fflush(stderr);
}

// Order matters: signals are routed to a file descriptor before anything else, sockets are opened,
// the ready file is published, then the poll loop runs until a signal or the deadline and the
// summary is printed.
int Simulator::run()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    // Blocking these signals makes them wait in the signalfd instead of ending the process, so the
    // summary is always printed.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    m_signals = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signals < 0) {
        std::perror("controller_sim: signalfd");
        return 1;
    }
    if (!openSockets())
        return 1;

    std::fprintf(stderr, "controller_sim: listening on %s, answering to port %u\n",
                 makeEndpoint(m_o.listen, m_o.port)->text().c_str(), m_o.replyPort);
    if (!m_o.readyFile.empty()) {
        // Written under a temporary name and renamed, so a waiting test never reads a half-written
        // ready line.
        const std::string temporary = m_o.readyFile + ".part";
        std::FILE *f = std::fopen(temporary.c_str(), "w");
        if (!f || std::fprintf(f, "ready %s %u %ld\n", m_o.listen.c_str(), m_o.port, long(getpid())) < 0
            || std::fclose(f) != 0 || std::rename(temporary.c_str(), m_o.readyFile.c_str()) != 0) {
            std::fprintf(stderr, "controller_sim: cannot write %s\n", m_o.readyFile.c_str());
            return 1;
        }
    }

    // With --max-seconds 0 there is no deadline and the loop ends only on a signal.
    const auto deadline = m_o.maxSeconds ? std::optional(Clock::now() + std::chrono::seconds(m_o.maxSeconds))
                                         : std::nullopt;
    for (;;) {
        // -1 makes poll wait with no limit; until lowers it to the nearest of the next due answer
        // and the deadline.
        int timeout = -1;
        const auto now = Clock::now();
        auto until = [&](Clock::time_point t) {
            // Rounded up so poll does not wake a little early and spin; a time already past gives
            // 0, which makes poll return at once.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
            const int wait = int(std::clamp<long long>(ms, 0, 1 << 30));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        };
        if (!m_pending.empty())
            until(m_pending.top().due);
        if (deadline)
            until(*deadline);

        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_signals, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            std::perror("controller_sim: poll");
            printSummary();
            return 1;
        }
        // A signal is handled before reading requests, and datagrams still queued are not sent.
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info{};
            if (read(m_signals, &info, sizeof info) > 0)
                std::fprintf(stderr, "controller_sim: stopping on signal %u\n", info.ssi_signo);
            break;
        }
        if (ready > 0 && (fds[0].revents & POLLIN))
            receiveAll();
        // Runs on every pass, whether the wake-up came from traffic or from the timeout.
        sendDue();
        if (deadline && Clock::now() >= *deadline) {
            std::fprintf(stderr, "controller_sim: stopping after %u seconds\n", m_o.maxSeconds);
            break;
        }
    }
    printSummary();
    if (m_log)
        std::fclose(m_log);
    return 0;
}

} // namespace

// Exit codes: 2 for a command-line or image-building error, 1 for a failed save or a failed run, 0
// otherwise.
int main(int argc, char **argv)
{
    Options options = parseOptions(argc, argv);
    Image image;
    std::string error;
    // An image file, when given, takes precedence; otherwise the image is generated from
    // --generate and --seed.
    const bool ok = options.imageFile.empty() ? sim::generateImage(options.generate, options.seed, image, error)
                                              : sim::loadImage(options.imageFile, image, error);
    if (!ok) {
        std::fprintf(stderr, "controller_sim: %s\n", error.c_str());
        return 2;
    }
    if (!options.writeImage.empty() && !sim::saveImage(options.writeImage, image, error)) {
        std::fprintf(stderr, "controller_sim: %s\n", error.c_str());
        return 1;
    }
    // With --no-serve the saved image is the only result and no socket is opened.
    if (options.noServe)
        return 0;
    return Simulator(std::move(options), std::move(image)).run();
}
