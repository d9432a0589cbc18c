/* Public C interface of libkoruhvwrapper: one parameter model over every
 * supply family. Every call returns a signed 32-bit code, 0 on success.
 * Lists returned through pointer-to-pointer arguments are allocated with
 * malloc by the library and released by the caller with KORUHV_Free;
 * event arrays are released with KORUHV_FreeEventData. */
#ifndef KORUHVWRAPPER_H
#define KORUHVWRAPPER_H

#include <stdint.h>

#if defined(KORUHV_BUILDING_LIBRARY)
#define KORUHV_API __attribute__((visibility("default")))
#else
#define KORUHV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes produced by the wrapper itself (the families add their own,
 * listed below). */
enum {
    KORUHV_OK = 0,
    KORUHV_ERR_PEER_ADDRESS = 3,
    KORUHV_ERR_NO_MEMORY = 9,
    KORUHV_ERR_EVENT_TIMEOUT = 23,
    KORUHV_ERR_ALREADY_OPEN = 24,
    KORUHV_ERR_TABLE_FULL = 25,
    KORUHV_ERR_BAD_ARGUMENT = 26,
    KORUHV_ERR_NO_EVENT_READER = 27,
    KORUHV_ERR_EVENT_SOCKET = 28,
    KORUHV_ERR_EVENT_HEADER = 29,
    KORUHV_ERR_NOT_OPEN = 4098,
    KORUHV_ERR_OPEN_FAILED = 4100,
    KORUHV_ERR_BAD_LINK = 4102,
    KORUHV_ERR_LOGIN_REFUSED = 4103
};

/* The families' own codes, the same for every call that can meet them:
 *
 * Crates (system types 0-3) and the P8080 rack (16):
 *   1 no connection, 2 the request could not be sent, 3 no reply or a broken
 *   one, 4 "Timeout from server" (crates: the link's 20 s bound), 5 "KFE
 *   server down", 7 "Slot NOT Present", 8 not a TCP/IP link, 9 out of memory,
 *   or (Subscribe) an item the device took could not be kept (the whole call
 *   was taken back: nothing of it is subscribed), 10 "Value out of range",
 *   11-19 the device's refusals of commands and properties (15 "Execute
 *   command not found": a command the system does not have, refused before
 *   anything is sent), 20 "System configuration is change", 21 "Param
 *   Property Not Found", 22 "Param Not Found", 23 a reply that is not the
 *   answer asked (rack), 26 refused before anything was sent, 4101 the
 *   rack's logout failed; -1 (rack) no session to send on: the login is gone
 *   or the request could not be made. KORUHV_GetError tells the text.
 *   On crates a call naming a slot without a board, a channel beyond its
 *   board's channels or a parameter the board or channel does not have
 *   gives 7, 10 or 22 with the texts above, whether the library's
 *   description or the crate refuses it; the crate's other refusals pass
 *   through as its own status with its own text (a first-generation
 *   crate's KORUHV_GetChParam keeps the text of the call before it). The
 *   rack gives 20 for a write to a slot or parameter its description does
 *   not hold, and passes its own refusals through as its status.
 * Register boards W38XX (5) and BQ71XX (9), through the outside communication
 *   library: 2 a write that failed or a parameter that cannot be written,
 *   3 a read that failed, 6 not supported, 9 out of memory, 10 out of range,
 *   11 no commands, 21 no such property, 22 no such parameter, 26 counts or
 *   lists that do not match, 28 event connection failure. Every call into the
 *   outside library is bounded (5 s): past it the call fails (3; a write 3
 *   on the W38XX, 2 on the BQ71XX, with KORUHV_WRITE_NO_ANSWER) and the
 *   device is lost: every later
 *   call of that system that asks the device fails at once (a write with
 *   KORUHV_WRITE_NOT_SENT), whatever the outside library does later, until
 *   KORUHV_DeinitSystem; a new KORUHV_InitSystem opens it afresh. The calls
 *   that answer from what the open read (KORUHV_GetCrateMap,
 *   KORUHV_GetChName, KORUHV_GetChParamInfo, KORUHV_GetBdParamInfo,
 *   KORUHV_GetChParamProp; on the W38XX also KORUHV_GetBdParamProp and
 *   KORUHV_GetExecCommList) fail with 3 as well once the device is lost,
 *   and store nothing. Only a call past the bound loses the device: calls
 *   the outside library fails at once fail each on its own (3; a write 3
 *   on the W38XX, 2 on the BQ71XX but 3 when the channel's control word
 *   could not be read first) and the device stays open, so those calls answering from the open keep
 *   answering 0 with what the open read. A write the outside library
 *   failed, at once or past the bound, leaves KORUHV_WRITE_NO_ANSWER: the
 *   library cannot tell whether it reached the device. An open of theirs that fails, one
 *   the outside library never answered included, leaves
 *   KORUHV_GetInitFailure at KORUHV_INIT_NO_CAUSE. A BQ71XX channel's "IMonL" while its "IMRange" is
 *   the high one (0), and its "IMonH" while it is the low one (1), have no
 *   value, as on the L2290 below: a KORUHV_GetChParam of that monitor
 *   listing such a channel gives 6 before any register is read and writes
 *   no cell; a subscription of it gets no record meanwhile. The library
 *   reads every channel's range from its control word at open (an open
 *   that cannot read it fails) and follows it through every read, write and
 *   event record of "IMRange", "Pw" or "PDwn" (the same word); while a
 *   channel's current monitor is subscribed, the poll reads that word with
 *   it every cycle, so its records follow a range switched elsewhere, and
 *   the monitor of the range the channel is not in is not read.
 * Text-protocol units (6-8, 10-15): 2 write failed, 3 read failed (no reply
 *   in the bound, or a reply that is not the value asked, or a field that is
 *   not wholly a number where one belongs), 6 not supported,
 *   9 out of memory, 10 out of range, 21 no such property, 22 no such
 *   parameter, 26 counts or item lists that do not match, 28 event
 *   connection failure. An L2290 channel's "IMonL" while its "ImonRange" is
 *   the high one, and its "IMonH" while it is the low one, have no value:
 *   the unit measures no current in the range the channel is not in. A
 *   KORUHV_GetChParam of that monitor listing such a channel gives 6 before
 *   anything is sent and writes no cell (read the channels one by one, or
 *   the other monitor); a subscription of it gets no record while the
 *   channel is in the other range. "ImonRange" tells which of the two the
 *   unit gives. The library takes a channel's range from the unit at open
 *   and from every read, write and event record of its "ImonRange" after;
 *   while a channel's current monitor is subscribed, the poll reads the
 *   range with it every cycle, so its records follow a range switched
 *   elsewhere (another client, the unit's panel), and a monitor no
 *   subscribed channel can be given for is not asked. A poll (and the open's
 *   reading of the ranges) the unit answers for all channels with a field
 *   more or less than it has is asked again channel by channel, and so is
 *   each channel whose field is no value of the parameter (garbled, empty,
 *   a range that is neither "LOW" nor "HIGH"): a range is never guessed.
 * Every family: 4098 for a handle of no open system (also for every call
 *   made once KORUHV_DeinitSystem has begun on it), 26 for a handle outside
 *   0..99 or a null pointer the call needs. A value handed back with code 0
 *   is the device's; the library writes nothing on the caller's streams
 *   (stdout, stderr) and leaves no entry in the thread's OpenSSL error queue.
 */

/* System types of KORUHV_InitSystem, by family (0 and 1 are first-generation
 * crates; any value not listed selects TRIXHV). */
enum {
    KORUHV_SYSTYPE_HX4400 = 2,
    KORUHV_SYSTYPE_HX5500 = 3,
    KORUHV_SYSTYPE_W38XX = 5,
    KORUHV_SYSTYPE_L2290 = 6,
    KORUHV_SYSTYPE_W9300 = 7,
    KORUHV_SYSTYPE_L317E = 8,
    KORUHV_SYSTYPE_BQ71XX = 9,
    KORUHV_SYSTYPE_ZJV = 10,
    KORUHV_SYSTYPE_BQ71XXE = 11,
    KORUHV_SYSTYPE_L5026 = 12,
    KORUHV_SYSTYPE_TRIXHV = 13,
    KORUHV_SYSTYPE_ZORN = 14,
    KORUHV_SYSTYPE_L5126 = 15,
    KORUHV_SYSTYPE_P8080 = 16
};

/* Kinds of event record (EventRecord.type). */
enum {
    KORUHV_EVENT_VALUE = 0,
    KORUHV_EVENT_LIVE_INSERTION = 1,
    KORUHV_EVENT_KEEP_ALIVE = 2,
    KORUHV_EVENT_TRANSPARENT = 3
};

/* Event status of a system or board slot (KORUHV_SYSTEMSTATUS_t). */
enum { KORUHV_EVSTATUS_SYNC = 0, KORUHV_EVSTATUS_ASYNC = 1, KORUHV_EVSTATUS_UNSYNC = 2 };

/* Number of system slots; handles are slot indexes 0..KORUHV_MAX_SYSTEMS-1. */
#define KORUHV_MAX_SYSTEMS 100
/* Size of the model and description buffers KORUHV_TestBdPresence allocates;
 * texts written there are cut to KORUHV_BOARD_TEXT_SIZE - 1 characters. */
#define KORUHV_BOARD_TEXT_SIZE 255
/* Size of one channel name entry of KORUHV_GetChName (11 characters + NUL). */
#define KORUHV_CHANNEL_NAME_SIZE 12
/* Size of the result buffer KORUHV_GetSysProp needs for a text property;
 * texts are cut to KORUHV_SYSPROP_TEXT_SIZE - 1 characters. */
#define KORUHV_SYSPROP_TEXT_SIZE 2048
/* Size of one parameter name of an event record (19 characters + NUL). */
#define KORUHV_EVENT_NAME_SIZE 20

/* The 1024-byte value of an event record, read by the parameter's type. */
typedef union IDValue_t {
    char StringValue[1024];
    float FloatValue;
    int32_t IntValue;
    uint32_t UIntValue;
    int16_t ShortValue;
    uint16_t UShortValue;
} IDValue_t;

/* One event record (1060 bytes, packed). type: 0 value change, 1 board
 * inserted or removed, 2 keep-alive, 3 transparent mode. system, by family:
 * the crates of types 2 and 3 and the rack (16) the system's handle; the
 * W38XX the item's subscription word (the parameter's place in the board's
 * description in bits 0-7, the channel in bits 8-23, 0xFFFF for a board
 * parameter: 0, 1, ... for channel 0's parameters, 256, 257, ... for
 * channel 1's); the
 * text-protocol units and the BQ71XX the system's place among the open
 * systems of its family, which is not its handle. Tell the systems apart
 * by the event socket the records came from, not by this field. */
typedef struct __attribute__((packed)) EventRecord {
    int32_t type;
    int32_t system;
    int32_t board;
    int32_t channel; /* -1 for board- and system-level parameters */
    char name[KORUHV_EVENT_NAME_SIZE];
    IDValue_t value;
} EventRecord;

/* Status returned beside event records: the system's event status, then one
 * per board slot 0..15 (0 synchronised, 1 asynchronous, 2 not synchronised,
 * 3 other). */
typedef struct KORUHV_SYSTEMSTATUS_t {
    int32_t System;
    int32_t Board[16];
} KORUHV_SYSTEMSTATUS_t;

/* Record of the old first-generation event form (325 bytes, packed). */
typedef struct __attribute__((packed)) OldEventRecord {
    uint8_t type;
    char itemName[64];
    uint8_t value[4];
    char textValue[256];
} OldEventRecord;

/* Opening and closing. address is a NUL-terminated text of at most 79
 * characters (72 for system types 2 and 3). KORUHV_DeinitSystem marks the
 * handle closing at once, so every call on it that comes later answers 4098
 * without waiting; it then waits only for the calls already inside (each
 * bounded by its link's bound) and closes. A second close of the handle
 * answers 4098. Bounds of a crate and the rack: a request waits up to the
 * link's 20 s for its reply, 40 s when the stream must first be put back in
 * step (bytes came that no request asked for, or a reply was late): a
 * request every system answers goes first, within 20 s. Their open waits at
 * most about 45 s (the connection 5 s, then the login's and the
 * description's replies 20 s each), 65 s when bytes came unasked after the
 * login's reply. Their close waits for the calls inside, then for the
 * logout (2 s, 4 s with the stream out of step): with a stopped system and
 * callers inside, about 40 s and at most about 45 s (the first call's
 * 20 s, then the next call's failed putting in step; the connection is
 * then closed, and the other calls and the logout fail at once). Whatever code a close returns (a
 * failed logout, 2-5), the handle is closed and its slot free. */
KORUHV_API int KORUHV_InitSystem(int systemType, int linkType, void *address, const char *user,
                                 const char *password, int *handle);
KORUHV_API int KORUHV_DeinitSystem(int handle);

/* Why the calling thread's last KORUHV_InitSystem failed, beside its code
 * (a login the system refused and a system that never answered the login
 * both give the family's login code: 4103 on the crates of types 2 and 3
 * and the rack, 4100 on the first-generation crates, types 0 and 1). The
 * crates and the rack tell a cause; the other families leave
 * KORUHV_INIT_NO_CAUSE beside every failure but the refusals of 24: */
enum {
    KORUHV_INIT_NO_CAUSE = 0,  /* it succeeded, or no cause is known */
    KORUHV_INIT_REFUSED = 1,   /* the system answered and refused the login */
    KORUHV_INIT_NO_ANSWER = 2, /* the connection was taken, then the login or a request
                                  of the open after it was never answered */
    /* Refused as already open (24) though no open system has this family
     * (system types 0 and 1 are one family, 2 and 3 another), link and
     * address text: */
    KORUHV_INIT_SAME_STREAM = 3, /* an open system's event stream names the same
                                    address text (on another link or of another
                                    type), or comes from the same resolved address
                                    (a crate and the rack, or one crate under two
                                    texts such as "127.0.0.17" and "2130706449"):
                                    the two streams could not be told apart. A
                                    first-generation crate's (0, 1) datagrams are
                                    read apart from the others' streams: it is
                                    refused beside another first-generation crate
                                    at the same resolved address only, and opens
                                    beside a crate of types 2, 3 or the rack */
    KORUHV_INIT_SAME_DEVICE = 4  /* an open system is the same device under another
                                    address text: a register board or unit (W38XX,
                                    BQ71XX; an IP address written as one number is
                                    that address; a J6280 link has no node), or a
                                    text unit with a module number (L2290, L317E,
                                    L5026, L5126; a TRIXHV given one on a serial line) of
                                    the same family at the same resolved IP
                                    address, or serial port, and module number
                                    ("127.0.0.17" and "2130706449", "_0" and "_00"
                                    and none for the L2290). Units without a
                                    module number (W9300, BQ71XXE, ZJV, ZORN, a
                                    TRIXHV over TCP/IP) may be opened as several
                                    systems under several texts, each a system
                                    of its own */
};
KORUHV_API int KORUHV_GetInitFailure(void);

/* Why the calling thread's last write failed, asked right after it, beside its
 * code (KORUHV_SetChParam, KORUHV_SetBdParam, KORUHV_SetSysProp,
 * KORUHV_SetChName, KORUHV_ExecComm). Some families give one code both for a
 * refusal and for a request never answered; only an unanswered write may still
 * take effect later. Each of those write calls sets it; no other call resets
 * it, and other calls (an open, a board presence test) may leave any value
 * there: it means something only when asked right after a write, before any
 * other call of the library on that thread. */
enum {
    KORUHV_WRITE_NO_CAUSE = 0,  /* it succeeded, or no cause is known */
    KORUHV_WRITE_REFUSED = 1,   /* the device answered and refused it */
    KORUHV_WRITE_NO_ANSWER = 2, /* the request went out and no answer came within the
                                   bound: it may still take effect */
    KORUHV_WRITE_NOT_SENT = 3   /* the library refused it before anything was sent */
};
KORUHV_API int KORUHV_GetWriteFailure(void);

/* Crate map: slotCount entries in every list; models and descriptions are
 * NUL-terminated texts one after another; serial numbers are 32-bit. */
KORUHV_API int KORUHV_GetCrateMap(int handle, unsigned short *slotCount, unsigned short **channelCounts,
                                  char **models, char **descriptions, unsigned **serialNumbers,
                                  unsigned char **firmwareMinors, unsigned char **firmwareMajors);

/* *propertyNames: *propertyCount names, each ended by its NUL, one after
 * another (the crates' and the rack's lists hold their commands too). */
KORUHV_API int KORUHV_GetSysPropList(int handle, unsigned short *propertyCount, char **propertyNames);
KORUHV_API int KORUHV_GetSysPropInfo(int handle, const char *propertyName, unsigned *propertyMode,
                                     unsigned *propertyType);
/* The rack (16) has one property of the library's own, read only through
 * KORUHV_GetSysProp and neither listed by KORUHV_GetSysPropList nor known to
 * KORUHV_GetSysPropInfo (22): "EventDataSocket", a 32-bit int, the socket of
 * the library's event connection to the rack (-1 while there is none, code
 * 0 either way), made by the first subscription that succeeds and closed
 * when the last item is unsubscribed or the system closed. The rack's
 * events are read from that socket with KORUHV_GetEventData; it is the
 * library's: the caller neither closes it nor reads it otherwise. */
KORUHV_API int KORUHV_GetSysProp(int handle, const char *propertyName, void *result);
KORUHV_API int KORUHV_SetSysProp(int handle, const char *propertyName, void *value);

/* Board parameters: values holds one 4-byte cell per listed slot (a float
 * for numeric parameters, else a 32-bit word); SetBdParam writes the one
 * value at *value to every listed slot. */
KORUHV_API int KORUHV_GetBdParam(int handle, unsigned short slotCount, const unsigned short *slots,
                                 const char *parameterName, void *values);
KORUHV_API int KORUHV_SetBdParam(int handle, unsigned short slotCount, const unsigned short *slots,
                                 const char *parameterName, void *value);
KORUHV_API int KORUHV_GetBdParamProp(int handle, unsigned short slot, const char *parameterName,
                                     const char *propertyName, void *result);
/* *parameterNames: the names in fixed 10-byte fields one after another (a
 * name of 10 characters fills its field without a NUL; shorter ones are
 * padded with NULs), ended by an empty field. Read each with a bound of 10. */
KORUHV_API int KORUHV_GetBdParamInfo(int handle, unsigned short slot, char **parameterNames);

/* *model and *description must be null on entry; the library stores two
 * KORUHV_BOARD_TEXT_SIZE-byte blocks there (texts cut to
 * KORUHV_BOARD_TEXT_SIZE - 1 characters), released with KORUHV_Free; on any
 * failure nothing is stored. By family: the crates (0-3) ask the board (7
 * for a slot without one) and fill every output; *serialNumber holds the
 * low 16 bits of the board's serial number only (65547 reads 11):
 * KORUHV_GetCrateMap gives the whole 32-bit one. The rack (16) asks no
 * board: for a slot its composition holds it gives 0 with *channelCount the
 * composition's channel count, *model and *description empty texts, and
 * leaves *serialNumber, *firmwareMinor and *firmwareMajor as the caller set
 * them (KORUHV_GetCrateMap gives the rack's boards); a slot beyond its
 * composition gives 26. The ZJV answers slot 0 only (10 for any other):
 * its model, an empty description, serial number 0 and its firmware
 * release, with 0 when the unit answers a request then. Every other family
 * has no presence test and gives 6 for every slot. */
KORUHV_API int KORUHV_TestBdPresence(int handle, unsigned short slot, unsigned short *channelCount,
                                     char **model, char **description, unsigned short *serialNumber,
                                     unsigned char *firmwareMinor, unsigned char *firmwareMajor);

KORUHV_API int KORUHV_GetChParamProp(int handle, unsigned short slot, unsigned short channel,
                                     const char *parameterName, const char *propertyName, void *result);
/* *parameterNames as KORUHV_GetBdParamInfo's (10-byte fields ended by an
 * empty one); *parameterCount the number of names. */
KORUHV_API int KORUHV_GetChParamInfo(int handle, unsigned short slot, unsigned short channel,
                                     char **parameterNames, int *parameterCount);
/* Channel names: every entry is cut to KORUHV_CHANNEL_NAME_SIZE - 1
 * characters and terminated. */
KORUHV_API int KORUHV_GetChName(int handle, unsigned short slot, unsigned short channelCount,
                                const unsigned short *channels, char names[][KORUHV_CHANNEL_NAME_SIZE]);
KORUHV_API int KORUHV_SetChName(int handle, unsigned short slot, unsigned short channelCount,
                                const unsigned short *channels, const char *name);
/* Channel parameters. GetChParam: values holds one 4-byte cell per listed
 * channel (a float for numeric parameters, else a 32-bit word).
 * SetChParam's value, by family:
 *   - crates (0-3), the rack (16) and the register boards (5, 9): one 4-byte
 *     value, written to every listed channel;
 *   - text-protocol units (6-8, 10-15): channelCount 4-byte values, the k-th
 *     written to the k-th listed channel (one value for one channel is the
 *     same on every family).
 * The library may write back into the cells the value the device took (a
 * value rounded to the device's step). */
KORUHV_API int KORUHV_GetChParam(int handle, unsigned short slot, const char *parameterName,
                                 unsigned short channelCount, const unsigned short *channels, void *values);
KORUHV_API int KORUHV_SetChParam(int handle, unsigned short slot, const char *parameterName,
                                 unsigned short channelCount, const unsigned short *channels, void *value);

/* *commandNames: *commandCount names, each ended by its NUL, one after
 * another. */
KORUHV_API int KORUHV_GetExecCommList(int handle, unsigned short *commandCount, char **commandNames);
KORUHV_API int KORUHV_ExecComm(int handle, const char *commandName);

/* items: item names joined by ':'; results: one byte per item, 0 taken, 255
 * refused by the device (the text-protocol units and the register boards
 * leave the byte of a system item as the caller set it). A subscription is
 * whole or not made: when an item the device took cannot be kept, the whole
 * call is taken back (9 on crates and the rack, every byte 255); so is a
 * call whose event connection cannot be made (28 on the text-protocol units
 * and the register boards: every byte it would have set to 0 is 255). An
 * unsubscription writes 0 for every item it forgot.
 * Events of the text-protocol units and the register boards come on a
 * connection the library opens to 127.0.0.1:port; it starts with the
 * system's address text and its NUL, which the caller reads (up to and with
 * the NUL) before handing the socket to KORUHV_GetEventData (which answers
 * 29 to those bytes). */
KORUHV_API int KORUHV_Subscribe(int handle, short port, unsigned short itemCount, const char *items,
                                char *results);
KORUHV_API int KORUHV_UnSubscribe(int handle, short port, unsigned short itemCount, const char *items,
                                  char *results);

/* Level subscriptions: paramNames holds paramCount names joined by ':'
 * (the whole list at most 8191 characters, each name at most 63); a longer
 * list or name, or fewer names than paramCount, gives 26 before anything is
 * sent. With paramCount 1 the whole text is the one name. */
KORUHV_API int KORUHV_SubscribeSystemParams(int handle, short port, const char *paramNames,
                                            unsigned paramCount, char *results);
KORUHV_API int KORUHV_SubscribeBoardParams(int handle, short port, unsigned short slot,
                                           const char *paramNames, unsigned paramCount, char *results);
KORUHV_API int KORUHV_SubscribeChannelParams(int handle, short port, unsigned short slot,
                                             unsigned short channel, const char *paramNames,
                                             unsigned paramCount, char *results);
KORUHV_API int KORUHV_UnSubscribeSystemParams(int handle, short port, const char *paramNames,
                                              unsigned paramCount, char *results);
KORUHV_API int KORUHV_UnSubscribeBoardParams(int handle, short port, unsigned short slot,
                                             const char *paramNames, unsigned paramCount, char *results);
KORUHV_API int KORUHV_UnSubscribeChannelParams(int handle, short port, unsigned short slot,
                                               unsigned short channel, const char *paramNames,
                                               unsigned paramCount, char *results);

/* Events. A record with code 0 carries a value of the device: a batch never
 * holds a record without a parameter name. Code 27 means nothing was there for this socket (no open system
 * or local backend for its peer, or a family without an event reader); before
 * returning it the library waits up to 100 ms for the socket to become
 * readable (the whole 100 ms when data is already waiting there), so a
 * caller that reads again at once does not spin. For the families whose
 * batches the library makes itself (the text units and the register
 * boards) the call waits up to 15 s for a batch: an empty one comes within
 * the keep-alive time while the device answers, so 23 after that wait means
 * the device has stopped answering (its keep-alive stopped with it). Event
 * names are NUL-terminated only when shorter than KORUHV_EVENT_NAME_SIZE:
 * read them with a bound. */
KORUHV_API int KORUHV_GetEventData(int socket, KORUHV_SYSTEMSTATUS_t *status, EventRecord **events,
                                   int *count);
KORUHV_API int KORUHV_FreeEventData(EventRecord **events);
KORUHV_API int KORUHVGetEventData(int socket, OldEventRecord **events, int *count);
KORUHV_API int KORUHVFreeEventData(OldEventRecord **events);

KORUHV_API int KORUHV_Free(void *p);
/* Error texts belong to the library and stay valid until the next request on
 * that system; " Connection failed " for a handle or name of no open system. */
KORUHV_API const char *KORUHV_GetError(int handle);
KORUHV_API const char *KORUHVGetError(const char *systemName);
KORUHV_API const char *KORUHVLibSwRel(void);

#ifdef __cplusplus
}
#endif

#endif
