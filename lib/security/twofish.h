// Twofish, the system's one block cipher (128-bit blocks, 128- to 256-bit
// keys, 16 rounds), behind a key-instance / cipher-instance interface, and
// two helpers that encipher a short text into upper-case hexadecimal digits
// with a 256-bit key and back.
//
// Invariants: key and cipher instances carry TWOFISH_VALID_SIG once set up
// and are refused without it; the helpers check the output size before
// writing anything. Words are 32-bit little-endian views of the block bytes.
#pragma once

#include <cstdint>

inline constexpr uint32_t TWOFISH_VALID_SIG = 0x48534946;
inline constexpr int TWOFISH_BLOCK_BITS = 128;
inline constexpr int TWOFISH_MAX_KEY_BITS = 256;
inline constexpr int TWOFISH_ROUNDS = 16;

enum TwofishDirection : int { DIR_ENCRYPT = 0, DIR_DECRYPT = 1 };
enum TwofishMode : int { MODE_ECB = 1, MODE_CBC = 2, MODE_CFB1 = 3 };
enum TwofishError : int {
    BAD_KEY_DIR = -1,
    BAD_KEY_MAT = -2,
    BAD_KEY_INSTANCE = -3,
    BAD_CIPHER_MODE = -4,
    BAD_CIPHER_STATE = -5,
    BAD_INPUT_LEN = -6,
    BAD_PARAMS = -7,
    BAD_ALIGN32 = -10,
};

struct TwofishKeyInstance {
    int direction;
    int keyLen;                  // bits, a multiple of 64
    char keyMaterial[TWOFISH_MAX_KEY_BITS / 4 + 4];
    uint32_t keySig;
    int numRounds;
    uint32_t key32[TWOFISH_MAX_KEY_BITS / 32];
    uint32_t sboxKeys[TWOFISH_MAX_KEY_BITS / 64];
    uint32_t subKeys[8 + 2 * TWOFISH_ROUNDS];
    uint32_t sbox[4][256];       // the key-dependent S-boxes merged with the MDS matrix
};

struct TwofishCipherInstance {
    int mode;
    uint8_t IV[TWOFISH_BLOCK_BITS / 8];
    uint32_t cipherSig;
    uint32_t iv32[TWOFISH_BLOCK_BITS / 32];
};

// 1, or a TwofishError.
int makeKey(TwofishKeyInstance *key, int direction, int key_bits, const char *key_material);
int cipherInit(TwofishCipherInstance *cipher, int mode, const char *iv);
// The number of bits processed, or a TwofishError.
int blockEncrypt(TwofishCipherInstance *cipher, TwofishKeyInstance *key, const uint8_t *input,
                 int input_bits, uint8_t *output);
int blockDecrypt(TwofishCipherInstance *cipher, TwofishKeyInstance *key, const uint8_t *input,
                 int input_bits, uint8_t *output);
// Table-usage statistics: 0 off, 1 on, 2 reset, 3 query. Nothing is counted
// in this implementation; the answer is always 0.
int TableOp(int op);

// Enciphers text (cut into 16-byte blocks, the last one zero-filled) with
// the 64-digit key; the length of the hexadecimal result (32 per block), or
// -1 bad key, -2/-3 set-up failure, -4 out too small, -5 cipher failure.
int BlockCipherEncrypt(const char *text, char *out, int out_size, const char *key);
// The length of the deciphered text, or -1 bad hex length, -2 bad digit,
// -3 bad key, -4/-5 set-up failure, -6 out too small, -7 cipher failure.
int BlockCipherDecrypt(const char *hex, char *out, int out_size, const char *key);
// 2 * count digits into count bytes and a zero byte; 0, or -1 at the first
// pair that is not two hexadecimal digits.
int hexString2ByteString(const char *hex, uint8_t *bytes, int count);
