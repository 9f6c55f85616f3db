/** A keychain value encrypted with the account's vault key, as stored and synced. */
export interface EncryptedSecretValue {
  version: 1;
  algorithm: 'AES-GCM';
  /** Standard base64 of the 12-byte IV. */
  iv: string;
  /** Standard base64 of the ciphertext followed by its 16-byte tag. */
  ciphertext: string;
}

const IV_BYTES = 12;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Imports the vault key (base64 of raw AES key bytes); the key cannot be read back out. */
export function importVaultKey(keyBase64: string): Promise<CryptoKey> {
  return crypto.subtle.importKey('raw', base64ToBytes(keyBase64), { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

async function asKey(key: CryptoKey | string): Promise<CryptoKey> {
  return typeof key === 'string' ? importVaultKey(key) : key;
}

export async function encryptSecretValue(text: string, key: CryptoKey | string): Promise<EncryptedSecretValue> {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const output = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, await asKey(key), new TextEncoder().encode(text));
  return { version: 1, algorithm: 'AES-GCM', iv: bytesToBase64(iv), ciphertext: bytesToBase64(new Uint8Array(output)) };
}

export async function decryptSecretValue(value: EncryptedSecretValue, key: CryptoKey | string): Promise<string> {
  const plain = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: base64ToBytes(value.iv), tagLength: 128 },
    await asKey(key),
    base64ToBytes(value.ciphertext),
  );
  return new TextDecoder('utf-8', { fatal: true }).decode(plain);
}
