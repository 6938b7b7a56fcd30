/*
 * Gives the Windows build the types that u_libpcap.h's Api slots take through decltype(&::name).
 * decltype does not evaluate its operand, so naming these functions there needs no definition and
 * no import library. The library's handles are incomplete types, used only through pointers.
 */
#pragma once
// The declarations of the capture library's interface that the program binds by name from
// "Wpcap.dll" (libpcap's documented API; Npcap installs no headers with the driver). Only
// declarations: nothing links against the library.
#include <winsock2.h>

// Sizes CaptureErrorBuffer and the error buffers passed to the library.
#define PCAP_ERRBUF_SIZE 256
#define PCAP_OPENFLAG_PROMISCUOUS 1

typedef unsigned int bpf_u_int32;
// Never defined here: only the library knows its layout, and the program holds these as pointers.
typedef struct pcap pcap_t;
typedef struct pcap_dumper pcap_dumper_t;
typedef struct pcap_if pcap_if_t;
typedef struct pcap_addr pcap_addr_t;
struct pcap_rmtauth;

// winsock2.h supplies timeval; caplen is the bytes captured, len the packet's length on the wire.
struct pcap_pkthdr {
    struct timeval ts;
    bpf_u_int32 caplen;
    bpf_u_int32 len;
};

// Filled by pcap_compile, so the layout must match the library's.
struct bpf_insn {
    unsigned short code;
    unsigned char jt;
    unsigned char jf;
    bpf_u_int32 k;
};

struct bpf_program {
    unsigned int bf_len;
    struct bpf_insn *bf_insns;
};

// A linked list; a null next ends it.
struct pcap_addr {
    struct pcap_addr *next;
    struct sockaddr *addr;
    struct sockaddr *netmask;
    struct sockaddr *broadaddr;
    struct sockaddr *dstaddr;
};

// Built by pcap_findalldevs and released whole, with its addresses, by pcap_freealldevs.
struct pcap_if {
    struct pcap_if *next;
    char *name;
    char *description;
    struct pcap_addr *addresses;
    bpf_u_int32 flags;
};

typedef void (*pcap_handler)(unsigned char *, const struct pcap_pkthdr *, const unsigned char *);

extern "C" {
// C linkage, as the library exports them; these declarations only lend their types.
pcap_t *pcap_open_live(const char *, int, int, int, char *);
pcap_t *pcap_open_offline(const char *, char *);
pcap_dumper_t *pcap_dump_open(pcap_t *, const char *);
char *pcap_lookupdev(char *);
int pcap_dispatch(pcap_t *, int, pcap_handler, unsigned char *);
int pcap_loop(pcap_t *, int, pcap_handler, unsigned char *);
void pcap_dump(unsigned char *, const struct pcap_pkthdr *, const unsigned char *);
const unsigned char *pcap_next(pcap_t *, struct pcap_pkthdr *);
int pcap_snapshot(pcap_t *);
int pcap_is_swapped(pcap_t *);
int pcap_major_version(pcap_t *);
int pcap_minor_version(pcap_t *);
int pcap_fileno(pcap_t *);
char *pcap_geterr(pcap_t *);
void pcap_close(pcap_t *);
void pcap_dump_close(pcap_dumper_t *);
int pcap_compile(pcap_t *, struct bpf_program *, const char *, int, bpf_u_int32);
int pcap_lookupnet(const char *, bpf_u_int32 *, bpf_u_int32 *, char *);
int pcap_setfilter(pcap_t *, struct bpf_program *);
int pcap_findalldevs(pcap_if_t **, char *);
void pcap_freealldevs(pcap_if_t *);
int pcap_sendpacket(pcap_t *, const unsigned char *, int);
// Declared for completeness, though Api keeps this one as a plain pointer.
pcap_t *pcap_open(const char *, int, int, int, struct pcap_rmtauth *, char *);
// From here on only the POSIX Load binds these, so on Windows their slots stay null.
pcap_t *pcap_create(const char *, char *);
int pcap_set_snaplen(pcap_t *, int);
int pcap_set_promisc(pcap_t *, int);
int pcap_set_timeout(pcap_t *, int);
int pcap_activate(pcap_t *);
int pcap_set_buffer_size(pcap_t *, int);
}
