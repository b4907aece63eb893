-- The posting procedures zorYkt and vekYkt, PostgreSQL edition.
--
-- The platform layer rewrites the call
--     Exec zorYkt <args>     into     CALL zorYkt(<args>)
--     Exec vekYkt <args>     into     CALL vekYkt(<args>)
-- with the argument text unchanged.  Both hand their arguments to the
-- internal procedure ykt_posting, which holds the one implementation, with
-- the same rules and refusal texts as the SQLite edition (see db/README.md).
--
-- A CALL in autocommit mode is one transaction, and a refusal is RAISE
-- EXCEPTION, which rolls back everything the call wrote.  Several stations
-- may call at once: a member-card debit is one guarded UPDATE under the row
-- lock, and a cancellation locks the posting it reverses and re-checks that
-- it is still standing after any wait, so neither a balance nor a posting can
-- be spent twice.  Money is numeric throughout: no value passes through
-- floating point.

-- Arguments of a posting (arg8 = 0):
--   cardno    card number as an integer        paydate   the host's DATE text
--   guestacct POS_GUEST_ACCT                   amount    amount, a number
--   transid   'cardno,amount,'                 operator  operator text
--   arg7      always 1 (not used)              arg8      0 = posting, 1 = cancellation
--   arg9      always 0 (not used)
-- A cancellation (arg8 = 1) uses transid alone.

-- The first field of a posting identifier: the card number as text.
CREATE FUNCTION ykt_card_text(transid text) RETURNS text
LANGUAGE sql IMMUTABLE
RETURN split_part(transid, ',', 1);

-- The second field of a posting identifier: the amount as the host wrote it,
-- the same text as the amount argument.
CREATE FUNCTION ykt_amount_text(transid text) RETURNS text
LANGUAGE sql IMMUTABLE
RETURN split_part(transid, ',', 2);

-- Who makes the call, as the server knows the session: a station that came
-- in over TLS by its certificate's name (the name its login was let in by),
-- any other by its login. Nothing the station sends decides it. NULL when
-- the session's TLS state is hidden from the procedures' owner, which needs
-- pg_read_all_stats to see it (the site tool grants it).
CREATE FUNCTION ykt_station_name() RETURNS text
LANGUAGE sql STABLE
RETURN (SELECT left(CASE WHEN s.client_dn IS NOT NULL THEN substring(s.client_dn FROM 'CN=([^/]*)')
                         ELSE session_user END, 64)
          FROM pg_stat_ssl s WHERE s.pid = pg_backend_pid());

-- One value of the caller's comment (below): the hexadecimal digits of
-- UTF-8 text, cut to the width of the yktpaydetail columns that keep it;
-- NULL when empty or not whole bytes.
CREATE FUNCTION ykt_caller_text(digits text) RETURNS text
LANGUAGE sql IMMUTABLE
RETURN CASE WHEN length(digits) % 2 = 0 AND length(digits) <= 240
            THEN nullif(left(convert_from(decode(digits, 'hex'), 'UTF8'), 30), '') END;

-- The host's STATION_ID and OPERATOR for this call, {station id, operator};
-- NULL when none are named. The platform names them in a comment just
-- before the request's, each as the hexadecimal digits of its UTF-8 text:
--     CALL ...(...) /*telmar-caller:<hex>.<hex>*/ /*telmar-request:<32 hex>*/
-- Read by position from the statement's end, after the arguments (far
-- cheaper than a regular expression over the whole statement), and only
-- digits decoded, so no quote or comment in a value can change it.
CREATE FUNCTION ykt_caller() RETURNS text[]
LANGUAGE plpgsql AS $$
DECLARE
    call text := rtrim(current_query(), E' \t\r\n;');
    tag text := split_part(rtrim(left(call, -51)), '/*telmar-caller:', -1);
    digits text := left(tag, -2);
BEGIN
    IF left(right(call, 51), 17) <> '/*telmar-request:' OR right(tag, 2) <> '*/'
       OR translate(digits, '0123456789abcdef.', '') <> ''
       OR length(digits) - length(replace(digits, '.', '')) <> 1 THEN
        RETURN NULL;
    END IF;
    RETURN array[ykt_caller_text(split_part(digits, '.', 1)), ykt_caller_text(split_part(digits, '.', 2))];
END;
$$;

-- Texts longer than the yktpaydetail columns that keep them are refused
-- here, with the same words as on SQLite, rather than by the column.
CREATE PROCEDURE ykt_check_lengths(transid text, paydate text, operator text)
LANGUAGE plpgsql AS $$
BEGIN
    IF length(transid) > 64 THEN
        RAISE EXCEPTION 'one-card posting refused: the posting identifier is longer than 64 characters';
    END IF;
    IF length(paydate) > 30 THEN
        RAISE EXCEPTION 'one-card posting refused: the date text is longer than 30 characters';
    END IF;
    IF length(operator) > 30 THEN
        RAISE EXCEPTION 'one-card posting refused: the operator text is longer than 30 characters';
    END IF;
END;
$$;

-- The amount: at most two decimals (trailing zeros aside) and at most the
-- site's limit for one posting (YktLimit 'posting'; without that row nothing
-- passes). The decimals are judged on the amount as written, the
-- identifier's second field, because that is all SQLite can judge them on:
-- it sees the argument only as a double.
CREATE PROCEDURE ykt_check_amount(amount numeric, transid text)
LANGUAGE plpgsql AS $$
DECLARE
    written text := ykt_amount_text(transid);
BEGIN
    IF amount IS NULL OR written ~ '^[+-]?[0-9]+\.[0-9]{2}[0-9]*[1-9][0-9]*$' THEN
        RAISE EXCEPTION 'one-card posting refused: the amount must be a number with at most 2 decimals';
    END IF;
    IF abs(amount) > coalesce((SELECT l.Amount FROM YktLimit l WHERE l.Name = 'posting'), 0) THEN
        RAISE EXCEPTION 'one-card posting refused: the amount is out of range';
    END IF;
    IF amount <> round(amount, 2) THEN
        RAISE EXCEPTION 'one-card posting refused: the amount must be a number with at most 2 decimals';
    END IF;
    IF written !~ '^[+-]?[0-9]+(\.[0-9]+)?$' THEN
        RAISE EXCEPTION 'one-card posting refused: the posting identifier does not carry the amount';
    END IF;
    IF written::numeric <> amount THEN
        RAISE EXCEPTION 'one-card posting refused: the posting identifier does not carry the amount';
    END IF;
END;
$$;

-- Takes amount off a member card's balance, provided balance plus quota
-- covers it with one cent of tolerance; otherwise raises refusal. One
-- guarded UPDATE: under READ COMMITTED a station that waited for the row
-- tests the balance that the other one left. Returns the balance after.
CREATE FUNCTION ykt_debit_member(card text, amount numeric, refusal text) RETURNS numeric
LANGUAGE plpgsql AS $$
DECLARE
    balance_after numeric(14,2);
BEGIN
    UPDATE SavingsCard SET Surplus = Surplus - amount
     WHERE CardID = card AND Surplus + Quota - amount >= -0.01
    RETURNING Surplus INTO balance_after;
    IF NOT FOUND THEN
        RAISE EXCEPTION '%', refusal;
    END IF;
    RETURN balance_after;
END;
$$;

-- Applies a charge (negative: takes one back) to the account of a card: a
-- member card's balance goes down, a hotel account's balance (what it owes)
-- goes up.  Returns false when the account does not exist.
CREATE FUNCTION ykt_charge(accttype integer, card text, acct integer, amount numeric)
RETURNS boolean
LANGUAGE plpgsql AS $$
BEGIN
    CASE accttype
    WHEN 4 THEN UPDATE SavingsCard SET Surplus = Surplus - amount WHERE CardID = card;
    WHEN 1 THEN UPDATE GstProfile SET Balance = Balance + amount WHERE GstProfile.Acct = ykt_charge.acct;
    WHEN 2 THEN UPDATE GrpProfile SET Balance = Balance + amount WHERE GrpProfile.Acct = ykt_charge.acct;
    WHEN 3 THEN UPDATE Tamain SET Balance = Balance + amount WHERE Tamain.Acct = ykt_charge.acct;
    ELSE RETURN false;
    END CASE;
    RETURN FOUND;
END;
$$;

CREATE PROCEDURE ykt_post(cardno integer, paydate text, guestacct integer, amount numeric,
                          transid text, operator text, transcode integer, station integer,
                          procname text, station_name text, station_id text)
LANGUAGE plpgsql AS $$
DECLARE
    card text := ykt_card_text(transid);
    bridge YKT_BRIDGE%ROWTYPE;
    member_status integer;
    balance_after numeric(14,2);
BEGIN
    CALL ykt_check_lengths(transid, paydate, operator);
    CALL ykt_check_amount(amount, transid);
    -- Compared as numbers so that a long run of digits cannot overflow.
    IF cardno IS NULL OR card !~ '^[0-9]+$' OR card::numeric <> cardno THEN
        RAISE EXCEPTION 'one-card posting refused: the posting identifier does not start with the card number';
    END IF;
    IF length(card) > 20 THEN
        RAISE EXCEPTION 'one-card posting refused: the card number is longer than 20 characters';
    END IF;

    SELECT * INTO bridge FROM YKT_BRIDGE WHERE YKT_BRIDGE.CardNo = ykt_post.cardno;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'one-card posting refused: unknown card (no YKT_BRIDGE row)';
    END IF;
    IF bridge.Status IS DISTINCT FROM 1 THEN
        RAISE EXCEPTION 'one-card posting refused: the card is blocked (YKT_BRIDGE status is not 1)';
    END IF;
    IF bridge.AcctType NOT IN (1, 2, 3, 4) THEN
        RAISE EXCEPTION 'one-card posting refused: the card has an unknown account type';
    END IF;

    IF bridge.AcctType = 4 THEN
        -- The row lock is held to the end of the call: no other station can
        -- change this balance between the tests and the debit.
        SELECT Status INTO member_status FROM SavingsCard WHERE CardID = card FOR UPDATE;
        IF NOT FOUND THEN
            RAISE EXCEPTION 'one-card posting refused: the account of the card does not exist';
        END IF;
        IF member_status IS DISTINCT FROM 1 THEN
            RAISE EXCEPTION 'one-card posting refused: the member card is blocked (SavingsCard status is not 1)';
        END IF;
        balance_after := ykt_debit_member(card, amount,
            'one-card posting refused: insufficient balance (balance plus quota does not cover the amount)');
    ELSIF NOT ykt_charge(bridge.AcctType, card, bridge.Acct, amount) THEN
        RAISE EXCEPTION 'one-card posting refused: the account of the card does not exist';
    END IF;

    INSERT INTO yktpaydetail (TRANS_ID, cancel, CardNo, AcctType, Acct, Amount, PayDate,
                              GuestAcct, Operator, TransCode, Station, ProcName,
                              PostTime, BalanceAfter, StationName, StationId)
    VALUES (transid, 0, card, bridge.AcctType, bridge.Acct, amount, paydate,
            guestacct, operator, transcode, station, procname,
            localtimestamp(0), balance_after, station_name, station_id);
END;
$$;

-- The posting cancelled is the most recent standing one with this TRANS_ID.
-- Its own recorded amount is taken back and it is marked cancelled, so a
-- repeated cancellation finds nothing left and is refused.
CREATE PROCEDURE ykt_cancel(transid text, station_name text, station_id text, cancel_operator text)
LANGUAGE plpgsql AS $$
DECLARE
    posting yktpaydetail%ROWTYPE;
BEGIN
    LOOP
        -- A cancellation that waited for another one's lock gets no row when
        -- the other marked it cancelled (the row no longer matches); each
        -- statement here sees what was committed before it started, so the
        -- test below finds an older standing posting, if there is one.
        SELECT * INTO posting FROM yktpaydetail
         WHERE TRANS_ID = transid AND cancel = 0
         ORDER BY PayNo DESC LIMIT 1
           FOR UPDATE;
        EXIT WHEN FOUND;
        IF NOT EXISTS (SELECT 1 FROM yktpaydetail WHERE TRANS_ID = transid AND cancel = 0) THEN
            RAISE EXCEPTION 'one-card cancellation refused: no standing posting with this TRANS_ID';
        END IF;
    END LOOP;

    -- Taking back a credit to a member card is a debit, guarded like a
    -- posting: it may not take the card below minus its quota.
    IF posting.AcctType = 4 AND posting.Amount < 0 THEN
        PERFORM 1 FROM SavingsCard WHERE CardID = posting.CardNo FOR UPDATE;
        IF NOT FOUND THEN
            RAISE EXCEPTION 'one-card cancellation refused: the account of the posting no longer exists';
        END IF;
        PERFORM ykt_debit_member(posting.CardNo, -posting.Amount,
            'one-card cancellation refused: insufficient balance (balance plus quota does not cover taking back the credit)');
    ELSIF NOT ykt_charge(posting.AcctType, posting.CardNo, posting.Acct, -posting.Amount) THEN
        RAISE EXCEPTION 'one-card cancellation refused: the account of the posting no longer exists';
    END IF;
    UPDATE yktpaydetail
       SET cancel = 1, CancelTime = localtimestamp(0), CancelStationName = station_name,
           CancelStationId = station_id, CancelOperator = cancel_operator
     WHERE PayNo = posting.PayNo;
END;
$$;

-- An identifier is only the card and the amount, so one identifier can stand
-- for several postings. A cancellation check asks for a posting with the
-- identifier and cancel = 1, so one carries 1 exactly while nothing under
-- the identifier stands: the posting cancelled last. Every other cancelled
-- posting carries 2. A cancellation marks its posting 1 (ykt_cancel); when
-- something of the identifier still stands afterwards, or after a posting,
-- the one posting marked 1 becomes 2. So a call writes at most one mark,
-- found through the index on (TRANS_ID, cancel), however many cancelled
-- postings share its identifier.
CREATE PROCEDURE ykt_mark_cancelled(transid text)
LANGUAGE sql AS $$
    UPDATE yktpaydetail SET cancel = 2
     WHERE TRANS_ID = transid AND cancel = 1
       AND EXISTS (SELECT 1 FROM yktpaydetail s WHERE s.TRANS_ID = transid AND s.cancel = 0);
$$;

CREATE PROCEDURE ykt_posting(cardno integer, paydate text, guestacct integer, amount numeric,
                             transid text, operator text, arg8 integer,
                             transcode integer, station integer, procname text)
LANGUAGE plpgsql AS $$
DECLARE
    caller text[] := ykt_caller();
    station_name text := ykt_station_name();
BEGIN
    -- Postings and cancellations of one identifier take turns, so that the
    -- marks above always see every standing posting of it.
    PERFORM pg_advisory_xact_lock(hashtext('yktpaydetail ' || transid));
    IF arg8 = 1 THEN
        CALL ykt_cancel(transid, station_name, caller[1], caller[2]);
    ELSIF arg8 = 0 THEN
        CALL ykt_post(cardno, paydate, guestacct, amount, transid, operator, transcode, station, procname,
                      station_name, caller[1]);
    ELSE
        RAISE EXCEPTION 'one-card posting refused: argument 8 must be 0 (posting) or 1 (cancellation)';
    END IF;
    CALL ykt_mark_cancelled(transid);
END;
$$;

CREATE PROCEDURE zorYkt(cardno integer, paydate text, guestacct integer, amount numeric,
                        transid text, operator text, arg7 integer, arg8 integer, arg9 integer)
LANGUAGE plpgsql AS $$
BEGIN
    CALL ykt_posting(cardno, paydate, guestacct, amount, transid, operator, arg8, NULL, NULL, 'zorYkt');
END;
$$;

-- As zorYkt, plus the host's transaction code and the station number.
CREATE PROCEDURE vekYkt(cardno integer, paydate text, guestacct integer, amount numeric,
                        transid text, operator text, arg7 integer, arg8 integer, arg9 integer,
                        transcode integer, station integer)
LANGUAGE plpgsql AS $$
BEGIN
    CALL ykt_posting(cardno, paydate, guestacct, amount, transid, operator, arg8, transcode, station, 'vekYkt');
END;
$$;
