-- The card office's procedures, PostgreSQL edition: the only way money
-- moves on a member card outside a posting, and the only way a card's
-- standing changes. Each is a function that returns one line for the
-- office (what it did); each runs in the caller's one transaction.
--
-- Exactly once: every call carries a request identifier. The first thing a
-- call does is claim it in OfficeRequest; a call repeated because its answer
-- was lost finds the claim (waiting, through the primary key, for a first
-- call still running) and returns that call's result without moving
-- anything again.
--
-- Guarded on the server, in both directions: no load above YktLimit 'load';
-- nothing takes a balance below minus its quota; a card that is lost,
-- frozen or closed takes no money. Who: session_user, the office login the
-- server authenticated. Refusals are RAISE EXCEPTION with the texts in
-- db/README.md; a refused call leaves nothing written.
--
-- Status (YKT_BRIDGE and SavingsCard): 1 usable, 2 reported lost, 3 frozen,
-- 4 closed; 0 blocked by an earlier release. Only 1 pays at a till.

-- The result of an earlier call with this request, or NULL after claiming it.
CREATE FUNCTION office_claim(request text, operation text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text;
BEGIN
    IF request IS NULL OR request !~ '^[A-Za-z0-9_.:-]{8,64}$' THEN
        RAISE EXCEPTION 'card office refused: the request identifier must be 8 to 64 letters, digits or _.:-';
    END IF;
    INSERT INTO OfficeRequest (RequestId, Operation, DoneTime)
    VALUES (request, operation, localtimestamp(0))
    ON CONFLICT (RequestId) DO NOTHING;
    IF FOUND THEN
        RETURN NULL;
    END IF;
    SELECT Result INTO earlier FROM OfficeRequest WHERE RequestId = request;
    RETURN earlier;
END;
$$;

CREATE FUNCTION office_done(request_id text, outcome text) RETURNS text
LANGUAGE sql AS $$
    UPDATE OfficeRequest SET Result = outcome WHERE RequestId = request_id;
    SELECT outcome;
$$;

CREATE FUNCTION office_move(request text, card text, kind text, amount numeric, balance numeric,
                            tender text, receipt text, reason text, linked text) RETURNS void
LANGUAGE sql AS $$
    INSERT INTO CardMovement (RequestId, CardID, Kind, Amount, BalanceAfter, Tender, Receipt, Reason,
                              LinkedCard, OfficeLogin, MoveTime)
    VALUES (request, card, kind, amount, balance, coalesce(tender, ''), coalesce(receipt, ''),
            coalesce(reason, ''), coalesce(linked, ''), session_user, localtimestamp(0));
$$;

-- A card number as the office types it: digits, at most 20, whose value fits
-- YKT_BRIDGE.CardNo.
CREATE FUNCTION office_card_number(card text) RETURNS integer
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF card IS NULL OR card !~ '^[0-9]{1,20}$' OR card::numeric > 2147483647 THEN
        RAISE EXCEPTION 'card office refused: a card number is 1 to 20 digits, at most 2147483647';
    END IF;
    RETURN card::integer;
END;
$$;

-- A positive amount with at most two decimals.
CREATE PROCEDURE office_check_amount(amount numeric)
LANGUAGE plpgsql AS $$
BEGIN
    IF amount IS NULL OR amount <= 0 OR amount <> round(amount, 2) THEN
        RAISE EXCEPTION 'card office refused: the amount must be more than 0.00 with at most 2 decimals';
    END IF;
END;
$$;

CREATE PROCEDURE office_check_tender(tender text)
LANGUAGE plpgsql AS $$
BEGIN
    IF tender IS NULL OR tender NOT IN ('cash', 'card', 'transfer') THEN
        RAISE EXCEPTION 'card office refused: the tender must be cash, card or transfer';
    END IF;
END;
$$;

-- Locks the member card's row for the rest of the call, refusing a card
-- that is not there or closed, and when `usable`, one that is blocked. (No
-- routine takes or gives the table's row type: the tables stay free to
-- change under them.)
CREATE PROCEDURE office_lock_member(card text, usable boolean)
LANGUAGE plpgsql AS $$
DECLARE
    standing integer;
BEGIN
    SELECT s.Status INTO standing FROM SavingsCard s WHERE s.CardID = card FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'card office refused: no such member card: %', card;
    END IF;
    IF standing = 4 THEN
        RAISE EXCEPTION 'card office refused: the card is closed: %', card;
    END IF;
    IF usable AND standing <> 1 THEN
        RAISE EXCEPTION 'card office refused: the card is blocked: unblock it first: % has status %', card, standing;
    END IF;
END;
$$;

-- Moves delta onto a member card's balance, refused when balance plus quota
-- would fall below zero. Returns the balance after.
CREATE FUNCTION office_credit(card text, delta numeric) RETURNS numeric
LANGUAGE plpgsql AS $$
DECLARE
    balance numeric(14,2);
BEGIN
    UPDATE SavingsCard SET Surplus = Surplus + delta
     WHERE CardID = card AND Surplus + Quota + delta >= 0
    RETURNING Surplus INTO balance;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'card office refused: the card would go below minus its quota: %', card;
    END IF;
    RETURN balance;
END;
$$;

CREATE PROCEDURE office_check_pin(pin text)
LANGUAGE plpgsql AS $$
BEGIN
    IF pin IS NULL OR pin !~ '^[0-9]{4}$' THEN
        RAISE EXCEPTION 'card office refused: a PIN is 4 digits';
    END IF;
END;
$$;

CREATE PROCEDURE office_check_number_free(card text)
LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM YKT_BRIDGE WHERE CardNo = office_card_number(card))
       OR EXISTS (SELECT 1 FROM SavingsCard WHERE CardID = card) THEN
        RAISE EXCEPTION 'card office refused: that card number is in use: %', card;
    END IF;
END;
$$;

-- A new member card: its bridge row, its SavingsCard row with a zero
-- balance and its opening balance of zero; money comes with office_load.
CREATE FUNCTION office_open(request text, card text, holder text, company text, quota numeric, pin text)
RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text := office_claim(request, 'open');
    account integer;
BEGIN
    IF earlier IS NOT NULL THEN
        RETURN earlier;
    END IF;
    CALL office_check_number_free(card);
    CALL office_check_pin(pin);
    IF quota IS NULL OR quota < 0 OR quota <> round(quota, 2) THEN
        RAISE EXCEPTION 'card office refused: the quota must be 0.00 or more with at most 2 decimals';
    END IF;
    PERFORM pg_advisory_xact_lock(hashtext('office_account'));  -- the next account number, one at a time
    SELECT coalesce(max(Acct), 8000) + 1 INTO account FROM SavingsCard;
    INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
    VALUES (office_card_number(card), 1, 4, account, pin);
    INSERT INTO SavingsCard (Acct, CardID, CardType, Password, Surplus, Quota, Status, Time1, Clerk1,
                             Name, Company, EntryDate)
    VALUES (account, card, '会员卡', pin, 0, quota, 1, localtimestamp(0), left(session_user, 30),
            coalesce(holder, ''), coalesce(company, ''), localtimestamp(0));
    INSERT INTO SavingsCardOpening (CardID, Opening) VALUES (card, 0);
    PERFORM office_move(request, card, 'open', 0, 0, '', '', '', '');
    RETURN office_done(request, format('card %s opened (account %s, quota %s)', card, account, quota::numeric(14,2)));
END;
$$;

-- A bridge row for a guest, group or travel-agent account's card.
CREATE FUNCTION office_bridge_open(request text, card text, accttype integer, acct integer, pin text)
RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text := office_claim(request, 'bridge');
BEGIN
    IF earlier IS NOT NULL THEN
        RETURN earlier;
    END IF;
    CALL office_check_number_free(card);
    CALL office_check_pin(pin);
    IF NOT (CASE accttype
            WHEN 1 THEN EXISTS (SELECT 1 FROM GstProfile g WHERE g.Acct = office_bridge_open.acct)
            WHEN 2 THEN EXISTS (SELECT 1 FROM GrpProfile g WHERE g.Acct = office_bridge_open.acct)
            WHEN 3 THEN EXISTS (SELECT 1 FROM Tamain t WHERE t.Acct = office_bridge_open.acct)
            ELSE false END) THEN
        RAISE EXCEPTION 'card office refused: no hotel account of that type and number: type %, account %', accttype, acct;
    END IF;
    INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
    VALUES (office_card_number(card), 1, accttype, acct, pin);
    PERFORM office_move(request, card, 'bridge', 0, NULL, '', '', 'opened', '');
    RETURN office_done(request, format('card %s opened on account %s of type %s', card, acct, accttype));
END;
$$;

CREATE FUNCTION office_load(request text, card text, amount numeric, tender text, receipt text)
RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text := office_claim(request, 'load');
    balance numeric(14,2);
BEGIN
    IF earlier IS NOT NULL THEN
        RETURN earlier;
    END IF;
    CALL office_check_amount(amount);
    CALL office_check_tender(tender);
    IF amount > (SELECT l.Amount FROM YktLimit l WHERE l.Name = 'load') IS NOT FALSE THEN
        RAISE EXCEPTION 'card office refused: a load is at most the YktLimit ''load'' row';
    END IF;
    CALL office_lock_member(card, true);
    balance := office_credit(card, amount);
    PERFORM office_move(request, card, 'load', amount, balance, tender, receipt, '', '');
    RETURN office_done(request, format('card %s loaded %s by %s, balance %s', card, amount::numeric(14,2), tender, balance));
END;
$$;

-- A correction of a balance, up or down, with its reason; a right of its own.
CREATE FUNCTION office_adjust(request text, card text, delta numeric, reason text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text := office_claim(request, 'adjust');
    balance numeric(14,2);
BEGIN
    IF earlier IS NOT NULL THEN
        RETURN earlier;
    END IF;
    IF delta IS NULL OR delta = 0 OR delta <> round(delta, 2) THEN
        RAISE EXCEPTION 'card office refused: an adjustment is not 0.00 and has at most 2 decimals';
    END IF;
    IF coalesce(btrim(reason), '') = '' THEN
        RAISE EXCEPTION 'card office refused: an adjustment needs a reason';
    END IF;
    IF abs(delta) > (SELECT l.Amount FROM YktLimit l WHERE l.Name = 'load') IS NOT FALSE THEN
        RAISE EXCEPTION 'card office refused: an adjustment is at most the YktLimit ''load'' row';
    END IF;
    CALL office_lock_member(card, false);
    balance := office_credit(card, delta);
    PERFORM office_move(request, card, 'adjust', delta, balance, '', '', reason, '');
    RETURN office_done(request, format('card %s adjusted by %s, balance %s', card, delta::numeric(14,2), balance));
END;
$$;

-- Sets the standing of any card (member or hotel account) from one status to
-- another; kind names the movement.
CREATE FUNCTION office_set_status(request text, card text, operation text, allowed integer[], new_status integer,
                                  reason text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text := office_claim(request, operation);
    now_status integer;
BEGIN
    IF earlier IS NOT NULL THEN
        RETURN earlier;
    END IF;
    -- A member card blocked on its own row is blocked, whatever its bridge says.
    SELECT CASE WHEN b.Status = 1 THEN coalesce(s.Status, 1) ELSE b.Status END INTO now_status
      FROM YKT_BRIDGE b LEFT JOIN SavingsCard s ON s.CardID = card
     WHERE b.CardNo = office_card_number(card) FOR UPDATE OF b;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'card office refused: no such card: %', card;
    END IF;
    IF NOT now_status = ANY (allowed) THEN
        RAISE EXCEPTION 'card office refused: the card''s status does not allow that: % has status %', card, now_status;
    END IF;
    IF operation = 'unfreeze' AND EXISTS (SELECT 1 FROM CardMovement m WHERE m.CardID = card AND m.Kind = 'replace') THEN
        RAISE EXCEPTION 'card office refused: the card was replaced; use the new card: %', card;
    END IF;
    UPDATE YKT_BRIDGE SET Status = new_status WHERE CardNo = office_card_number(card);
    UPDATE SavingsCard s SET Status = new_status,
           LostReason = CASE WHEN new_status = 2 THEN left(coalesce(reason, ''), 100) ELSE s.LostReason END,
           FrozeReason = CASE WHEN new_status = 3 THEN left(coalesce(reason, ''), 100) ELSE s.FrozeReason END
     WHERE s.CardID = card;
    PERFORM office_move(request, card, operation, 0, NULL, '', '', reason, '');
    RETURN office_done(request, format('card %s: %s (status %s)', card, operation, new_status));
END;
$$;

CREATE FUNCTION office_block(request text, card text, lost boolean, reason text) RETURNS text
LANGUAGE sql AS $$
    SELECT office_set_status(request, card, CASE WHEN lost THEN 'lost' ELSE 'freeze' END, ARRAY[1],
                             CASE WHEN lost THEN 2 ELSE 3 END, reason);
$$;

CREATE FUNCTION office_unblock(request text, card text, reason text) RETURNS text
LANGUAGE sql AS $$
    SELECT office_set_status(request, card, 'unfreeze', ARRAY[0, 2, 3], 1, reason);
$$;

-- Closes a card: a member card's balance is paid out (recorded with its
-- tender); a card that owes money is refused until it is settled.
CREATE FUNCTION office_close(request text, card text, tender text, receipt text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text := office_claim(request, 'close');
    member SavingsCard;
    bridge YKT_BRIDGE;
BEGIN
    IF earlier IS NOT NULL THEN
        RETURN earlier;
    END IF;
    SELECT * INTO bridge FROM YKT_BRIDGE WHERE CardNo = office_card_number(card) FOR UPDATE;
    IF NOT FOUND OR bridge.Status = 4 THEN
        RAISE EXCEPTION 'card office refused: no open card with that number: %', card;
    END IF;
    UPDATE YKT_BRIDGE SET Status = 4 WHERE CardNo = bridge.CardNo;
    IF bridge.AcctType <> 4 THEN
        PERFORM office_move(request, card, 'close', 0, NULL, '', '', '', '');
        RETURN office_done(request, format('card %s closed', card));
    END IF;
    CALL office_lock_member(card, false);
    SELECT * INTO member FROM SavingsCard WHERE CardID = card;
    IF member.Surplus < 0 THEN
        RAISE EXCEPTION 'card office refused: the card owes money; load it to 0.00 before closing: % owes %', card, -member.Surplus;
    END IF;
    IF member.Surplus > 0 THEN
        CALL office_check_tender(tender);
    END IF;
    UPDATE SavingsCard SET Surplus = 0, Status = 4 WHERE CardID = card;
    PERFORM office_move(request, card, 'close', -member.Surplus, 0, CASE WHEN member.Surplus > 0 THEN tender END,
                        receipt, '', '');
    RETURN office_done(request, format('card %s closed, %s paid out', card, member.Surplus));
END;
$$;

-- A new card number takes over a member card: balance, quota, holder and
-- PIN. The old card is reported lost with nothing left on it, its movement
-- 'replace' taking the balance out; the new card's 'open' brings it in. Each
-- names the other in LinkedCard.
CREATE FUNCTION office_replace(request text, card text, new_card text, reason text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text := office_claim(request, 'replace');
    was SavingsCard;
    account integer;
BEGIN
    IF earlier IS NOT NULL THEN
        RETURN earlier;
    END IF;
    CALL office_lock_member(card, false);
    SELECT * INTO was FROM SavingsCard WHERE CardID = card;
    CALL office_check_number_free(new_card);
    PERFORM pg_advisory_xact_lock(hashtext('office_account'));
    SELECT max(Acct) + 1 INTO account FROM SavingsCard;
    INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
    SELECT office_card_number(new_card), 1, 4, account, b.Password
      FROM YKT_BRIDGE b WHERE b.CardNo = office_card_number(card);
    INSERT INTO SavingsCardOpening (CardID, Opening) VALUES (new_card, 0);
    UPDATE SavingsCard SET Surplus = 0, Quota = 0, Status = 2, LostReason = left(coalesce(reason, ''), 100)
     WHERE CardID = card;
    was.Acct := account;
    was.CardID := new_card;
    was.Status := 1;
    was.Time1 := localtimestamp(0);
    was.Clerk1 := left(session_user, 30);
    INSERT INTO SavingsCard SELECT (was).*;
    UPDATE YKT_BRIDGE SET Status = 2 WHERE CardNo = office_card_number(card);
    PERFORM office_move(request, card, 'replace', -was.Surplus, 0, '', '', reason, new_card);
    PERFORM office_move(request, new_card, 'open', was.Surplus, was.Surplus, '', '', reason, card);
    RETURN office_done(request, format('card %s replaced by %s, balance %s moved', card, new_card, was.Surplus));
END;
$$;
CREATE FUNCTION office_pin(request text, card text, pin text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    earlier text := office_claim(request, 'pin');
BEGIN
    IF earlier IS NOT NULL THEN
        RETURN earlier;
    END IF;
    CALL office_check_pin(pin);
    UPDATE YKT_BRIDGE SET Password = pin WHERE CardNo = office_card_number(card) AND Status <> 4;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'card office refused: no open card with that number: %', card;
    END IF;
    UPDATE SavingsCard SET Password = pin WHERE CardID = card;
    PERFORM office_move(request, card, 'pin', 0, NULL, '', '', '', '');
    RETURN office_done(request, format('card %s: new PIN set', card));
END;
$$;
