// What the division dialogue uses: the run-time's text and life-cycle routines, the four
// program variables and the four texts. Included by the dialogue's source alone.
#pragma once

#include "core/system.h"
#include "textio/textrec.h"

extern "C" int32_t N, D, QUOZIENTE, RESTO;  // dividend, divisor, quotient, remainder

static const SHORTSTRING DIVIDEND_PROMPT = {22, "Inserisci dividendo:  "};
static const SHORTSTRING DIVISOR_PROMPT = {21, "Inserisci divisore:  "};
static const SHORTSTRING QUOTIENT_TEXT = {34, "Il quoziente della divisione e':  "};
static const SHORTSTRING REMAINDER_TEXT = {18, " ed il resto e':  "};
