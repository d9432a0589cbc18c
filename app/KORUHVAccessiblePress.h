/* A push button the operator cannot see takes no press from the
 * accessibility interface (a screen reader, a test tool): it offers none,
 * and a press asked of it does nothing, as a click cannot reach it. One
 * rule for every push button of the program, installed at start. */
#ifndef KORUHVACCESSIBLEPRESS_H
#define KORUHVACCESSIBLEPRESS_H

void KORUHVInstallAccessiblePress();

#endif
