/* The inner loop of zlib's inflate, in place of zlib's own inffast.c.
 *
 * Derived from inffast.c of zlib 1.2.13, Copyright (C) 1995-2017 Mark Adler,
 * under the zlib license (see zlib.h). Altered from the original:
 *  - the bit buffer is a machine word (size_t), filled with one unaligned
 *    little-endian load while eight (four) bytes of input are left, where
 *    zlib fills an unsigned long (32 bits on Windows) a byte at a time;
 *  - matches that lie in the output, at least a word back, are copied a
 *    word at a time while the output has room for the overshoot.
 * The entry and exit conditions, the table format and the handling of the
 * window are zlib's, so inflate() calls it as it calls the original.
 */
#include <stdint.h>
#include <string.h>

#include <zutil.h>
#include <inftrees.h>
#include <inflate.h>
#include <inffast.h>

/* The bit buffer: a machine word (the native tests also build the loop
   with a 32-bit one, the PE32's, on a 64-bit machine). */
#ifdef INFFAST_WORD
typedef INFFAST_WORD bitbuf_t;
#else
typedef size_t bitbuf_t;
#endif
#define WORD_BYTES sizeof(bitbuf_t)
#define WORD_BITS (8 * sizeof(bitbuf_t))

/* At least `need` bits in hold (need <= 15): as many whole bytes as the
   word takes where WORD_BYTES of input can be read, else a byte or two as
   zlib does, within the six bytes per round that inflate() guarantees.
   Above its `bits` valid bits, hold holds zeros or the low bits of the next
   input byte (a word load takes part of one more byte): filling by OR
   writes the same bits again, so both kinds of fill can follow either. */
#define NEED_BITS(need)                                \
    do {                                               \
        if (bits < (need)) {                           \
            if ((size_t)(in_end - in) >= WORD_BYTES) { \
                bitbuf_t word_;                        \
                memcpy(&word_, in, WORD_BYTES);        \
                hold |= word_ << bits;                 \
                in += (WORD_BITS - 1 - bits) >> 3;     \
                bits |= WORD_BITS - 8;                 \
            } else {                                   \
                hold |= (bitbuf_t)(*in++) << bits;     \
                bits += 8;                             \
                if (bits < (need)) {                   \
                    hold |= (bitbuf_t)(*in++) << bits; \
                    bits += 8;                         \
                }                                      \
            }                                          \
        }                                              \
    } while (0)

void ZLIB_INTERNAL inflate_fast(z_streamp strm, unsigned start) {
    struct inflate_state FAR* state = (struct inflate_state FAR*)strm->state;
    z_const unsigned char FAR* in = strm->next_in;
    z_const unsigned char FAR* const in_end = in + strm->avail_in;
    z_const unsigned char FAR* const last = in + (strm->avail_in - 5); /* enough input while in < last */
    unsigned char FAR* out = strm->next_out;
    unsigned char FAR* const beg = out - (start - strm->avail_out); /* inflate()'s initial next_out */
    unsigned char FAR* const out_end = out + strm->avail_out;
    unsigned char FAR* const end = out + (strm->avail_out - 257); /* enough room while out < end */
    const unsigned wsize = state->wsize;
    const unsigned whave = state->whave;
    const unsigned wnext = state->wnext;
    unsigned char FAR* const window = state->window;
    bitbuf_t hold = state->hold;
    unsigned bits = state->bits;
    code const FAR* const lcode = state->lencode;
    code const FAR* const dcode = state->distcode;
    const unsigned lmask = (1U << state->lenbits) - 1;
    const unsigned dmask = (1U << state->distbits) - 1;
    code const* here;
    unsigned op, len, dist;
    unsigned char FAR* from;

    do {
        NEED_BITS(15);
        here = lcode + (hold & lmask);
    dolen:
        op = (unsigned)(here->bits);
        hold >>= op;
        bits -= op;
        op = (unsigned)(here->op);
        if (op == 0) { /* literal */
            *out++ = (unsigned char)(here->val);
        } else if (op & 16) { /* length base */
            len = (unsigned)(here->val);
            op &= 15; /* extra bits */
            if (op) {
                NEED_BITS(op);
                len += (unsigned)hold & ((1U << op) - 1);
                hold >>= op;
                bits -= op;
            }
            NEED_BITS(15);
            here = dcode + (hold & dmask);
        dodist:
            op = (unsigned)(here->bits);
            hold >>= op;
            bits -= op;
            op = (unsigned)(here->op);
            if (op & 16) { /* distance base */
                dist = (unsigned)(here->val);
                op &= 15; /* extra bits, up to 13 */
                NEED_BITS(op);
                dist += (unsigned)hold & ((1U << op) - 1);
                hold >>= op;
                bits -= op;
                op = (unsigned)(out - beg); /* the farthest back in the output */
                if (dist > op) {            /* from the window */
                    op = dist - op;         /* distance back in the window */
                    if (op > whave) {
                        if (state->sane) {
                            strm->msg = (char*)"invalid distance too far back";
                            state->mode = BAD;
                            break;
                        }
                    }
                    from = window;
                    if (wnext == 0) { /* the common case */
                        from += wsize - op;
                        if (op < len) { /* some from the window */
                            len -= op;
                            do {
                                *out++ = *from++;
                            } while (--op);
                            from = out - dist; /* the rest from the output */
                        }
                    } else if (wnext < op) { /* wraps around the window */
                        from += wsize + wnext - op;
                        op -= wnext;
                        if (op < len) { /* some from the window's end */
                            len -= op;
                            do {
                                *out++ = *from++;
                            } while (--op);
                            from = window;
                            if (wnext < len) { /* some from its start */
                                op = wnext;
                                len -= op;
                                do {
                                    *out++ = *from++;
                                } while (--op);
                                from = out - dist; /* the rest from the output */
                            }
                        }
                    } else { /* contiguous in the window */
                        from += wnext - op;
                        if (op < len) { /* some from the window */
                            len -= op;
                            do {
                                *out++ = *from++;
                            } while (--op);
                            from = out - dist; /* the rest from the output */
                        }
                    }
                    while (len > 2) {
                        *out++ = *from++;
                        *out++ = *from++;
                        *out++ = *from++;
                        len -= 3;
                    }
                    if (len) {
                        *out++ = *from++;
                        if (len > 1) *out++ = *from++;
                    }
                } else if (dist >= WORD_BYTES && (size_t)(out_end - out) >= len + WORD_BYTES) {
                    /* a word at a time: each word's source lies wholly
                       before it, and the last may write past the match
                       into room the output has */
                    unsigned char FAR* const stop = out + len;
                    from = out - dist;
                    do {
                        memcpy(out, from, WORD_BYTES);
                        out += WORD_BYTES;
                        from += WORD_BYTES;
                    } while (out < stop);
                    out = stop;
                } else {
                    from = out - dist; /* copy direct from output */
                    do {               /* minimum length is three */
                        *out++ = *from++;
                        *out++ = *from++;
                        *out++ = *from++;
                        len -= 3;
                    } while (len > 2);
                    if (len) {
                        *out++ = *from++;
                        if (len > 1) *out++ = *from++;
                    }
                }
            } else if ((op & 64) == 0) { /* 2nd level distance code */
                here = dcode + here->val + (hold & ((1U << op) - 1));
                goto dodist;
            } else {
                strm->msg = (char*)"invalid distance code";
                state->mode = BAD;
                break;
            }
        } else if ((op & 64) == 0) { /* 2nd level length code */
            here = lcode + here->val + (hold & ((1U << op) - 1));
            goto dolen;
        } else if (op & 32) { /* end-of-block */
            state->mode = TYPE;
            break;
        } else {
            strm->msg = (char*)"invalid literal/length code";
            state->mode = BAD;
            break;
        }
    } while (in < last && out < end);

    /* the whole bytes loaded but not used go back to the input */
    len = bits >> 3;
    in -= len;
    bits -= len << 3;
    hold &= (1U << bits) - 1;

    strm->next_in = in;
    strm->next_out = out;
    strm->avail_in = (unsigned)(in_end - in);
    strm->avail_out = (unsigned)(out_end - out);
    state->hold = (unsigned long)hold;
    state->bits = bits;
}
