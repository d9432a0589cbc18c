/* Knobs of the tests' own register stand-in (libKORUComm.so under
 * tests/support/komm_standin): devices at places, register pokes and peeks,
 * reads that fail at a register or everywhere, the unit's calibration answers
 * and a log of register accesses. Tests resolve them with dlsym on the loaded
 * library (they must reach the very copy the wrapper loads). */
#ifndef KOMM_STANDIN_H
#define KOMM_STANDIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every device and handle. */
void KommStandin_Reset(void);
/* A device with id at a place (connType as the open takes it, link number,
 * node, VME base); unit: the desktop unit (identification 0x0A, calibration
 * mode on its control word), else plain board registers. */
void KommStandin_AddDevice(int id, int connType, int link, int node, uint32_t base, int unit);
void KommStandin_Poke(int id, uint32_t address, uint16_t value);
uint16_t KommStandin_Peek(int id, uint32_t address);
/* Reads of one register (on: 1) fail, or every access of the device. */
void KommStandin_FailReads(int id, uint32_t address, int on);
void KommStandin_FailAll(int id, int on);
/* Reads (writes: 0) or writes (1) of one register so far (a multi-read
 * counts each of its registers). */
int KommStandin_Accesses(int id, uint32_t address, int writes);
int KommStandin_OpenHandles(void);
/* While on, every register access of the device (reads, writes, multi-reads)
 * waits without an answer until it is turned off (a hang guard ends the wait
 * after two minutes). */
void KommStandin_StallDevice(int id, int on);
/* Every call on the device (its open included) answers ms late; ms < 0:
 * never, until the delay is set to 0 or more again (a call held then
 * answers at once). Without this knob the delay is that of the environment
 * variable KORUCOMM_STANDIN_DELAY_MS (0 when unset); the command file takes
 * "delay <id> <ms>". */
void KommStandin_SetDelay(int id, int ms);
/* Calls held in a delay now (any device). */
int KommStandin_Waiting(void);
/* What the unit shows at 0x1038, 0x1040 and 0x1044 while its control word
 * holds that calibration code. */
void KommStandin_SetCalibration(int id, uint16_t code, uint16_t scale, uint16_t maximum, uint16_t minimum);

#ifdef __cplusplus
}
#endif

#endif
