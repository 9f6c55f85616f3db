import { useState } from 'react';
import { avatarUrl, userInitial } from './authSessionStore';
import './account.css';

/** A user's picture, or the initial while it is missing or fails to load. */
export function Avatar({ picture, userId, name, size = 28 }: { picture?: string; userId: string; name: string; size?: number }) {
  const address = avatarUrl(picture, userId);
  const [failed, setFailed] = useState<string | null>(null);
  const showImage = address !== null && failed !== address;
  return (
    <span className="account-avatar" style={{ width: size, height: size, fontSize: Math.round(size * 0.45) }} aria-hidden="true">
      {showImage ? (
        <img src={address} alt="" referrerPolicy="no-referrer" width={size} height={size} onError={() => setFailed(address)} />
      ) : (
        userInitial(name)
      )}
    </span>
  );
}
