import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { OnDemandContextMenu, OnDemandDropdownMenu } from './OnDemandMenu';

// Counts how often the menus' code is asked for: drawing a trigger must not load it.
const loads = vi.hoisted(() => ({ count: 0 }));
vi.mock('./menuCode', async (original) => {
  loads.count++;
  return original();
});

const user = userEvent.setup({ delay: null });

function Menus({ onPick }: { onPick: (what: string) => void }) {
  return (
    <OnDemandContextMenu
      trigger={
        <div aria-label="card" tabIndex={0}>
          <OnDemandDropdownMenu trigger={<button type="button">actions</button>}>
            {(Menu) => (
              <Menu.Content>
                <Menu.Item onSelect={() => onPick('first')}>First</Menu.Item>
                <Menu.Item onSelect={() => onPick('second')}>Second</Menu.Item>
              </Menu.Content>
            )}
          </OnDemandDropdownMenu>
        </div>
      }
    >
      {(Menu) => (
        <Menu.Content aria-label="card menu">
          <Menu.Item onSelect={() => onPick('card')}>Card item</Menu.Item>
        </Menu.Content>
      )}
    </OnDemandContextMenu>
  );
}

describe('menus whose code loads on the first press', () => {
  it('drawing the triggers loads nothing; they carry the closed menu trigger state', () => {
    render(<Menus onPick={() => {}} />);
    expect(loads.count).toBe(0);
    const trigger = screen.getByRole('button', { name: 'actions' });
    expect(trigger).toHaveAttribute('aria-haspopup', 'menu');
    expect(trigger).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    { press: 'a click', keyboard: false, act: (el: HTMLElement) => user.click(el) },
    { press: 'Enter', keyboard: true, act: () => user.keyboard('{Enter}') },
    { press: 'Space', keyboard: true, act: () => user.keyboard(' ') },
    { press: 'the down arrow', keyboard: true, act: () => user.keyboard('{ArrowDown}') },
  ])('$press on the dropdown trigger opens the menu on that first press', async ({ keyboard, act }) => {
    const onPick = vi.fn();
    render(<Menus onPick={onPick} />);
    const trigger = screen.getByRole('button', { name: 'actions' });
    if (keyboard) trigger.focus();
    await act(trigger);
    const menu = await screen.findByRole('menu', { name: 'actions' });
    expect(loads.count).toBe(1);
    const now = screen.getByRole('button', { name: 'actions', hidden: true });
    expect(now).toHaveAttribute('aria-expanded', 'true');
    // Opened from the keyboard, the first item has the focus, as the menu itself does it.
    if (keyboard) await waitFor(() => expect(screen.getByRole('menuitem', { name: 'First' })).toHaveFocus());
    else expect(menu).toContainElement(document.activeElement as HTMLElement);
    if (keyboard) {
      // The menu moves its focus a task after the key.
      await user.keyboard('{ArrowDown}');
      await waitFor(() => expect(screen.getByRole('menuitem', { name: 'Second' })).toHaveFocus());
      await user.keyboard('{Enter}');
      expect(onPick).toHaveBeenCalledWith('second');
    } else {
      await user.click(screen.getByRole('menuitem', { name: 'First' }));
      expect(onPick).toHaveBeenCalledWith('first');
    }
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    // Closed, it gives the focus back to its trigger; the next press is the menu's own.
    if (keyboard) expect(screen.getByRole('button', { name: 'actions' })).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'actions' }));
    expect(await screen.findByRole('menu', { name: 'actions' })).toBeInTheDocument();
  });

  it('a secondary press on the context trigger opens its menu there on that press', async () => {
    const onPick = vi.fn();
    render(<Menus onPick={onPick} />);
    fireEvent.contextMenu(screen.getByLabelText('card'), { clientX: 40, clientY: 30 });
    await user.click(await screen.findByRole('menuitem', { name: 'Card item' }));
    expect(onPick).toHaveBeenCalledWith('card');
    expect(screen.queryByRole('menu', { name: 'actions' })).toBeNull();
  });

  it('a press the trigger itself handled is not taken as the menu opening', async () => {
    render(
      <OnDemandDropdownMenu
        trigger={
          <button type="button" onPointerDown={(event) => event.preventDefault()}>
            own
          </button>
        }
      >
        {(Menu) => (
          <Menu.Content>
            <Menu.Item>Item</Menu.Item>
          </Menu.Content>
        )}
      </OnDemandDropdownMenu>,
    );
    await user.click(screen.getByRole('button', { name: 'own' }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
