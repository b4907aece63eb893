-- The card office's procedures, SQLite edition: the only way money moves on
-- a member card outside a posting, and the only way a card's standing
-- changes. As with the posting procedures, each is a view with an INSTEAD
-- OF INSERT trigger; the site tool inserts one row and then reads the
-- call's result from OfficeRequest. The same rules and refusal texts as the
-- PostgreSQL edition (db/postgresql/office.sql, db/README.md).
--
-- Exactly once: a call whose RequestId is in OfficeRequest already does
-- nothing (its trigger's WHEN is false), so a repeated call moves nothing
-- again and finds the first one's result. One INSERT is one transaction,
-- trigger included, under the database's write lock.
--
-- Money: amounts arrive as decimal text ('100.00', '-5.50'), are checked
-- for their form and turned into integer cents; stored money is canonical
-- text with two decimals (db/README.md, Money). Who: Login, the operating
-- system user the tool runs as (SQLite authenticates nobody; whoever may
-- write the file may do anything).
--
-- Status (YKT_BRIDGE and SavingsCard): 1 usable, 2 reported lost, 3 frozen,
-- 4 closed; 0 blocked by an earlier release. Only 1 pays at a till.

CREATE VIEW OfficeOpen (RequestId, CardID, Holder, Company, Quota, Pin, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE VIEW OfficeBridgeOpen (RequestId, CardID, AcctType, Acct, Pin, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE VIEW OfficeLoad (RequestId, CardID, Amount, Tender, Receipt, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE VIEW OfficeAdjust (RequestId, CardID, Amount, Reason, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL WHERE 0;
-- Operation: lost, freeze (from 1) or unfreeze (from 0, 2 or 3, back to 1).
CREATE VIEW OfficeStatus (RequestId, CardID, Operation, Reason, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE VIEW OfficeClose (RequestId, CardID, Tender, Receipt, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE VIEW OfficeReplace (RequestId, CardID, NewCard, Reason, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE VIEW OfficePin (RequestId, CardID, Pin, Login) AS
    SELECT NULL, NULL, NULL, NULL WHERE 0;

-- Internal: the checks every call shares. Amount is NULL where the call has
-- none; Signed: the amount may be negative (an adjustment).
CREATE VIEW OfficeCheck (RequestId, CardID, Amount, Signed, Pin) AS
    SELECT NULL, NULL, NULL, NULL, NULL WHERE 0;

CREATE TRIGGER OfficeCheck_run INSTEAD OF INSERT ON OfficeCheck
BEGIN
    SELECT RAISE(ABORT, 'card office refused: the request identifier must be 8 to 64 letters, digits or _.:-')
     WHERE typeof(NEW.RequestId) <> 'text' OR length(NEW.RequestId) NOT BETWEEN 8 AND 64
        OR NEW.RequestId GLOB '*[^A-Za-z0-9_.:-]*';
    SELECT RAISE(ABORT, 'card office refused: a card number is 1 to 20 digits, at most 2147483647')
     WHERE typeof(NEW.CardID) <> 'text' OR NEW.CardID NOT GLOB '[0-9]*' OR NEW.CardID GLOB '*[^0-9]*'
        OR length(NEW.CardID) > 20 OR CAST(NEW.CardID AS INTEGER) > 2147483647
        OR length(ltrim(NEW.CardID, '0')) > 10;
    SELECT RAISE(ABORT, 'card office refused: the amount must be more than 0.00 with at most 2 decimals')
     WHERE NEW.Amount IS NOT NULL AND NOT NEW.Signed
       AND (typeof(NEW.Amount) <> 'text' OR NEW.Amount NOT GLOB '[0-9]*' OR NEW.Amount GLOB '*[^0-9.]*'
            OR NEW.Amount GLOB '*.*.*' OR NEW.Amount GLOB '*.[0-9][0-9][0-9]*' OR NEW.Amount GLOB '*.'
            OR length(NEW.Amount) > 15 OR CAST(round(CAST(NEW.Amount AS REAL) * 100) AS INTEGER) <= 0);
    SELECT RAISE(ABORT, 'card office refused: an adjustment is not 0.00 and has at most 2 decimals')
     WHERE NEW.Amount IS NOT NULL AND NEW.Signed
       AND (typeof(NEW.Amount) <> 'text' OR ltrim(NEW.Amount, '-') NOT GLOB '[0-9]*'
            OR ltrim(NEW.Amount, '-') GLOB '*[^0-9.]*' OR length(NEW.Amount) - length(ltrim(NEW.Amount, '-')) > 1
            OR NEW.Amount GLOB '*.*.*' OR NEW.Amount GLOB '*.[0-9][0-9][0-9]*' OR NEW.Amount GLOB '*.'
            OR length(NEW.Amount) > 15 OR CAST(round(CAST(NEW.Amount AS REAL) * 100) AS INTEGER) = 0);
    SELECT RAISE(ABORT, 'card office refused: a PIN is 4 digits')
     WHERE NEW.Pin IS NOT NULL AND (typeof(NEW.Pin) <> 'text' OR NEW.Pin NOT GLOB '[0-9][0-9][0-9][0-9]');
END;

-- Internal: a card number that must not be in use yet.
CREATE VIEW OfficeNumberFree (CardID) AS SELECT NULL WHERE 0;
CREATE TRIGGER OfficeNumberFree_check INSTEAD OF INSERT ON OfficeNumberFree
BEGIN
    SELECT RAISE(ABORT, 'card office refused: that card number is in use')
     WHERE EXISTS (SELECT 1 FROM YKT_BRIDGE WHERE CardNo = CAST(NEW.CardID AS INTEGER))
        OR EXISTS (SELECT 1 FROM SavingsCard WHERE CardID = NEW.CardID);
END;

-- Internal: a member card that exists and is not closed; Usable: status 1.
CREATE VIEW OfficeMember (CardID, Usable) AS SELECT NULL, NULL WHERE 0;
CREATE TRIGGER OfficeMember_check INSTEAD OF INSERT ON OfficeMember
BEGIN
    SELECT RAISE(ABORT, 'card office refused: no such member card')
     WHERE NOT EXISTS (SELECT 1 FROM SavingsCard WHERE CardID = NEW.CardID);
    SELECT RAISE(ABORT, 'card office refused: the card is closed')
     WHERE (SELECT Status FROM SavingsCard WHERE CardID = NEW.CardID) = 4;
    SELECT RAISE(ABORT, 'card office refused: the card is blocked: unblock it first')
     WHERE NEW.Usable AND (SELECT Status FROM SavingsCard WHERE CardID = NEW.CardID) <> 1;
END;

-- Internal: moves Cents onto a member card's balance, refused when balance
-- plus quota would fall below zero, and records the movement.
CREATE VIEW OfficeMove (RequestId, CardID, Kind, Cents, Tender, Receipt, Reason, LinkedCard, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE TRIGGER OfficeMove_run INSTEAD OF INSERT ON OfficeMove
BEGIN
    SELECT RAISE(ABORT, 'card office refused: the card would go below minus its quota')
     WHERE (SELECT CAST(round(CAST(Surplus AS REAL) * 100) AS INTEGER)
                 + CAST(round(CAST(Quota AS REAL) * 100) AS INTEGER)
              FROM SavingsCard WHERE CardID = NEW.CardID) + NEW.Cents < 0;
    UPDATE SavingsCard
       SET Surplus = (SELECT printf('%s%d.%02d', CASE WHEN c < 0 THEN '-' ELSE '' END, abs(c) / 100, abs(c) % 100)
                        FROM (SELECT CAST(round(CAST(Surplus AS REAL) * 100) AS INTEGER) + NEW.Cents AS c))
     WHERE CardID = NEW.CardID;
    INSERT INTO CardMovement (RequestId, CardID, Kind, Amount, BalanceAfter, Tender, Receipt, Reason, LinkedCard,
                              OfficeLogin, MoveTime)
    SELECT NEW.RequestId, NEW.CardID, NEW.Kind,
           printf('%s%d.%02d', CASE WHEN NEW.Cents < 0 THEN '-' ELSE '' END, abs(NEW.Cents) / 100, abs(NEW.Cents) % 100),
           Surplus, coalesce(NEW.Tender, ''), coalesce(NEW.Receipt, ''), coalesce(NEW.Reason, ''),
           coalesce(NEW.LinkedCard, ''), NEW.Login, datetime('now', 'localtime')
      FROM SavingsCard WHERE CardID = NEW.CardID;
END;

-- Internal: a movement that moves no money (standing, PIN, bridge).
CREATE VIEW OfficeNote (RequestId, CardID, Kind, Reason, Login) AS
    SELECT NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE TRIGGER OfficeNote_run INSTEAD OF INSERT ON OfficeNote
BEGIN
    INSERT INTO CardMovement (RequestId, CardID, Kind, Amount, BalanceAfter, Reason, OfficeLogin, MoveTime)
    VALUES (NEW.RequestId, NEW.CardID, NEW.Kind, '0.00', NULL, coalesce(NEW.Reason, ''), NEW.Login,
            datetime('now', 'localtime'));
END;

-- Internal: the call's result, which also claims its request.
CREATE VIEW OfficeDone (RequestId, Operation, Result) AS SELECT NULL, NULL, NULL WHERE 0;
CREATE TRIGGER OfficeDone_run INSTEAD OF INSERT ON OfficeDone
BEGIN
    INSERT INTO OfficeRequest (RequestId, Operation, Result, DoneTime)
    VALUES (NEW.RequestId, NEW.Operation, NEW.Result, datetime('now', 'localtime'));
END;

CREATE TRIGGER OfficeTender_check INSTEAD OF INSERT ON OfficeLoad
WHEN NEW.Tender IS NULL OR NEW.Tender NOT IN ('cash', 'card', 'transfer')
BEGIN
    SELECT RAISE(ABORT, 'card office refused: the tender must be cash, card or transfer');
END;

CREATE TRIGGER OfficeOpen_run INSTEAD OF INSERT ON OfficeOpen
WHEN NOT EXISTS (SELECT 1 FROM OfficeRequest WHERE RequestId = NEW.RequestId)
BEGIN
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.CardID, NULL, 0, NEW.Pin);
    INSERT INTO OfficeNumberFree VALUES (NEW.CardID);
    SELECT RAISE(ABORT, 'card office refused: the quota must be 0.00 or more with at most 2 decimals')
     WHERE typeof(NEW.Quota) <> 'text' OR NEW.Quota NOT GLOB '[0-9]*' OR NEW.Quota GLOB '*[^0-9.]*'
        OR NEW.Quota GLOB '*.*.*' OR NEW.Quota GLOB '*.[0-9][0-9][0-9]*' OR NEW.Quota GLOB '*.'
        OR length(NEW.Quota) > 15;
    INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
    SELECT CAST(NEW.CardID AS INTEGER), 1, 4, coalesce(max(Acct), 8000) + 1, NEW.Pin FROM SavingsCard;
    INSERT INTO SavingsCard (Acct, CardID, CardType, Password, Surplus, Quota, Status, Time1, Clerk1,
                             Name, Company, EntryDate)
    SELECT coalesce(max(Acct), 8000) + 1, NEW.CardID, '会员卡', NEW.Pin, '0.00',
           printf('%d.%02d', q / 100, q % 100), 1, datetime('now', 'localtime'), substr(NEW.Login, 1, 30),
           coalesce(NEW.Holder, ''), coalesce(NEW.Company, ''), datetime('now', 'localtime')
      FROM SavingsCard, (SELECT CAST(round(CAST(NEW.Quota AS REAL) * 100) AS INTEGER) AS q);
    INSERT INTO SavingsCardOpening (CardID, Opening) VALUES (NEW.CardID, '0.00');
    INSERT INTO OfficeNote VALUES (NEW.RequestId, NEW.CardID, 'open', '', NEW.Login);
    INSERT INTO OfficeDone
    SELECT NEW.RequestId, 'open', printf('card %s opened (account %d, quota %s)', CardID, Acct, Quota)
      FROM SavingsCard WHERE CardID = NEW.CardID;
END;

CREATE TRIGGER OfficeBridgeOpen_run INSTEAD OF INSERT ON OfficeBridgeOpen
WHEN NOT EXISTS (SELECT 1 FROM OfficeRequest WHERE RequestId = NEW.RequestId)
BEGIN
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.CardID, NULL, 0, NEW.Pin);
    INSERT INTO OfficeNumberFree VALUES (NEW.CardID);
    SELECT RAISE(ABORT, 'card office refused: no hotel account of that type and number')
     WHERE NOT CASE NEW.AcctType
               WHEN 1 THEN EXISTS (SELECT 1 FROM GstProfile WHERE Acct = NEW.Acct)
               WHEN 2 THEN EXISTS (SELECT 1 FROM GrpProfile WHERE Acct = NEW.Acct)
               WHEN 3 THEN EXISTS (SELECT 1 FROM Tamain WHERE Acct = NEW.Acct)
               ELSE 0 END;
    INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
    VALUES (CAST(NEW.CardID AS INTEGER), 1, NEW.AcctType, NEW.Acct, NEW.Pin);
    INSERT INTO OfficeNote VALUES (NEW.RequestId, NEW.CardID, 'bridge', 'opened', NEW.Login);
    INSERT INTO OfficeDone VALUES (NEW.RequestId, 'bridge',
                                   printf('card %s opened on account %d of type %d', NEW.CardID, NEW.Acct,
                                          NEW.AcctType));
END;

CREATE TRIGGER OfficeLoad_run INSTEAD OF INSERT ON OfficeLoad
WHEN NOT EXISTS (SELECT 1 FROM OfficeRequest WHERE RequestId = NEW.RequestId)
 AND NEW.Tender IN ('cash', 'card', 'transfer')
BEGIN
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.CardID, NEW.Amount, 0, NULL);
    SELECT RAISE(ABORT, 'card office refused: a load is at most the YktLimit ''load'' row')
     WHERE CAST(round(CAST(NEW.Amount AS REAL) * 100) AS INTEGER)
           > coalesce((SELECT CAST(round(CAST(Amount AS REAL) * 100) AS INTEGER) FROM YktLimit WHERE Name = 'load'),
                      -1);
    INSERT INTO OfficeMember VALUES (NEW.CardID, 1);
    INSERT INTO OfficeMove VALUES (NEW.RequestId, NEW.CardID, 'load',
                                   CAST(round(CAST(NEW.Amount AS REAL) * 100) AS INTEGER),
                                   NEW.Tender, NEW.Receipt, '', '', NEW.Login);
    INSERT INTO OfficeDone
    SELECT NEW.RequestId, 'load', printf('card %s loaded %s by %s, balance %s', CardID, Amount, Tender, BalanceAfter)
      FROM CardMovement WHERE RequestId = NEW.RequestId;
END;

CREATE TRIGGER OfficeAdjust_run INSTEAD OF INSERT ON OfficeAdjust
WHEN NOT EXISTS (SELECT 1 FROM OfficeRequest WHERE RequestId = NEW.RequestId)
BEGIN
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.CardID, NEW.Amount, 1, NULL);
    SELECT RAISE(ABORT, 'card office refused: an adjustment needs a reason')
     WHERE trim(coalesce(NEW.Reason, '')) = '';
    SELECT RAISE(ABORT, 'card office refused: an adjustment is at most the YktLimit ''load'' row')
     WHERE abs(CAST(round(CAST(NEW.Amount AS REAL) * 100) AS INTEGER))
           > coalesce((SELECT CAST(round(CAST(Amount AS REAL) * 100) AS INTEGER) FROM YktLimit WHERE Name = 'load'),
                      -1);
    INSERT INTO OfficeMember VALUES (NEW.CardID, 0);
    INSERT INTO OfficeMove VALUES (NEW.RequestId, NEW.CardID, 'adjust',
                                   CAST(round(CAST(NEW.Amount AS REAL) * 100) AS INTEGER),
                                   '', '', NEW.Reason, '', NEW.Login);
    INSERT INTO OfficeDone
    SELECT NEW.RequestId, 'adjust', printf('card %s adjusted by %s, balance %s', CardID, Amount, BalanceAfter)
      FROM CardMovement WHERE RequestId = NEW.RequestId;
END;

CREATE TRIGGER OfficeStatus_run INSTEAD OF INSERT ON OfficeStatus
WHEN NOT EXISTS (SELECT 1 FROM OfficeRequest WHERE RequestId = NEW.RequestId)
BEGIN
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.CardID, NULL, 0, NULL);
    SELECT RAISE(ABORT, 'card office refused: no such card')
     WHERE NOT EXISTS (SELECT 1 FROM YKT_BRIDGE WHERE CardNo = CAST(NEW.CardID AS INTEGER));
    -- A member card blocked on its own row is blocked, whatever its bridge says.
    SELECT RAISE(ABORT, 'card office refused: the card''s status does not allow that')
     WHERE (SELECT CASE WHEN b.Status = 1 THEN coalesce(s.Status, 1) ELSE b.Status END
              FROM YKT_BRIDGE b LEFT JOIN SavingsCard s ON s.CardID = NEW.CardID
             WHERE b.CardNo = CAST(NEW.CardID AS INTEGER))
           NOT IN (SELECT value FROM (SELECT 1 AS value WHERE NEW.Operation IN ('lost', 'freeze')
                                      UNION ALL SELECT 0 WHERE NEW.Operation = 'unfreeze'
                                      UNION ALL SELECT 2 WHERE NEW.Operation = 'unfreeze'
                                      UNION ALL SELECT 3 WHERE NEW.Operation = 'unfreeze'));
    SELECT RAISE(ABORT, 'card office refused: the card was replaced; use the new card')
     WHERE NEW.Operation = 'unfreeze'
       AND EXISTS (SELECT 1 FROM CardMovement WHERE CardID = NEW.CardID AND Kind = 'replace');
    UPDATE YKT_BRIDGE
       SET Status = CASE NEW.Operation WHEN 'lost' THEN 2 WHEN 'freeze' THEN 3 ELSE 1 END
     WHERE CardNo = CAST(NEW.CardID AS INTEGER);
    UPDATE SavingsCard
       SET Status = CASE NEW.Operation WHEN 'lost' THEN 2 WHEN 'freeze' THEN 3 ELSE 1 END,
           LostReason = CASE WHEN NEW.Operation = 'lost' THEN substr(coalesce(NEW.Reason, ''), 1, 100)
                        ELSE LostReason END,
           FrozeReason = CASE WHEN NEW.Operation = 'freeze' THEN substr(coalesce(NEW.Reason, ''), 1, 100)
                         ELSE FrozeReason END
     WHERE CardID = NEW.CardID;
    INSERT INTO OfficeNote VALUES (NEW.RequestId, NEW.CardID, NEW.Operation, NEW.Reason, NEW.Login);
    INSERT INTO OfficeDone
    SELECT NEW.RequestId, NEW.Operation, printf('card %s: %s (status %d)', NEW.CardID, NEW.Operation, Status)
      FROM YKT_BRIDGE WHERE CardNo = CAST(NEW.CardID AS INTEGER);
END;

CREATE TRIGGER OfficeClose_run INSTEAD OF INSERT ON OfficeClose
WHEN NOT EXISTS (SELECT 1 FROM OfficeRequest WHERE RequestId = NEW.RequestId)
BEGIN
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.CardID, NULL, 0, NULL);
    SELECT RAISE(ABORT, 'card office refused: no open card with that number')
     WHERE coalesce((SELECT Status FROM YKT_BRIDGE WHERE CardNo = CAST(NEW.CardID AS INTEGER)), 4) = 4;
    SELECT RAISE(ABORT, 'card office refused: the card owes money; load it to 0.00 before closing')
     WHERE (SELECT CAST(round(CAST(Surplus AS REAL) * 100) AS INTEGER) FROM SavingsCard WHERE CardID = NEW.CardID) < 0;
    SELECT RAISE(ABORT, 'card office refused: the tender must be cash, card or transfer')
     WHERE (SELECT CAST(round(CAST(Surplus AS REAL) * 100) AS INTEGER) FROM SavingsCard WHERE CardID = NEW.CardID) > 0
       AND (NEW.Tender IS NULL OR NEW.Tender NOT IN ('cash', 'card', 'transfer'));
    INSERT INTO OfficeMove
    SELECT NEW.RequestId, NEW.CardID, 'close', -CAST(round(CAST(Surplus AS REAL) * 100) AS INTEGER),
           CASE WHEN Surplus <> '0.00' THEN NEW.Tender ELSE '' END, NEW.Receipt, '', '', NEW.Login
      FROM SavingsCard WHERE CardID = NEW.CardID;
    INSERT INTO OfficeNote
    SELECT NEW.RequestId, NEW.CardID, 'close', '', NEW.Login
     WHERE NOT EXISTS (SELECT 1 FROM SavingsCard WHERE CardID = NEW.CardID);
    UPDATE YKT_BRIDGE SET Status = 4 WHERE CardNo = CAST(NEW.CardID AS INTEGER);
    UPDATE SavingsCard SET Status = 4 WHERE CardID = NEW.CardID;
    INSERT INTO OfficeDone
    SELECT NEW.RequestId, 'close',
           printf('card %s closed', NEW.CardID)
           || coalesce((SELECT printf(', %s paid out', ltrim(Amount, '-')) FROM CardMovement
                         WHERE RequestId = NEW.RequestId AND CardID IN (SELECT CardID FROM SavingsCard)), '');
END;

CREATE TRIGGER OfficeReplace_run INSTEAD OF INSERT ON OfficeReplace
WHEN NOT EXISTS (SELECT 1 FROM OfficeRequest WHERE RequestId = NEW.RequestId)
BEGIN
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.CardID, NULL, 0, NULL);
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.NewCard, NULL, 0, NULL);
    INSERT INTO OfficeMember VALUES (NEW.CardID, 0);
    INSERT INTO OfficeNumberFree VALUES (NEW.NewCard);
    INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
    SELECT CAST(NEW.NewCard AS INTEGER), 1, 4, (SELECT max(Acct) + 1 FROM SavingsCard), Password
      FROM YKT_BRIDGE WHERE CardNo = CAST(NEW.CardID AS INTEGER);
    INSERT INTO SavingsCard
    SELECT (SELECT max(Acct) + 1 FROM SavingsCard), NEW.NewCard, OwnerID, OwnerType, CardType, SecretWord,
           Password, AmountDebit, AmountCredit, '0.00', Foregift, Quota, ReAcct, AccPeriod, 1,
           datetime('now', 'localtime'), substr(NEW.Login, 1, 30), Time2, Clerk2, Time3, Clerk3, Time4, Clerk4,
           LostReason, Time5, Clerk5, Time6, Clerk6, LastAmount1, Time7, Clerk7, LargestAmount, Time8, Clerk8,
           LastAmount2, Time9, Clerk9, FrozeReason, ValidPeriod, Name, Sex, Company, Nation, Postcode, Email,
           Phone, Fax, IDType, IDNo, MemberFee, EntryDate, ValidPeriod1, Introducer, Occupation, Bank, BankAcct,
           Addr, Comment
      FROM SavingsCard WHERE CardID = NEW.CardID;
    INSERT INTO SavingsCardOpening (CardID, Opening) VALUES (NEW.NewCard, '0.00');
    -- The balance moves in before it moves out, so neither card passes below
    -- minus its quota on the way; the old card keeps no quota.
    INSERT INTO OfficeMove
    SELECT NEW.RequestId, NEW.NewCard, 'open', CAST(round(CAST(Surplus AS REAL) * 100) AS INTEGER),
           '', '', NEW.Reason, NEW.CardID, NEW.Login
      FROM SavingsCard WHERE CardID = NEW.CardID;
    UPDATE SavingsCard SET Quota = '0.00' WHERE CardID = NEW.CardID;
    INSERT INTO OfficeMove
    SELECT NEW.RequestId, NEW.CardID, 'replace', -CAST(round(CAST(Surplus AS REAL) * 100) AS INTEGER),
           '', '', NEW.Reason, NEW.NewCard, NEW.Login
      FROM SavingsCard WHERE CardID = NEW.CardID;
    UPDATE SavingsCard SET Status = 2, LostReason = substr(coalesce(NEW.Reason, ''), 1, 100)
     WHERE CardID = NEW.CardID;
    UPDATE YKT_BRIDGE SET Status = 2 WHERE CardNo = CAST(NEW.CardID AS INTEGER);
    INSERT INTO OfficeDone
    SELECT NEW.RequestId, 'replace', printf('card %s replaced by %s, balance %s moved', NEW.CardID, NEW.NewCard, Amount)
      FROM CardMovement WHERE RequestId = NEW.RequestId AND CardID = NEW.NewCard;
END;

CREATE TRIGGER OfficePin_run INSTEAD OF INSERT ON OfficePin
WHEN NOT EXISTS (SELECT 1 FROM OfficeRequest WHERE RequestId = NEW.RequestId)
BEGIN
    INSERT INTO OfficeCheck VALUES (NEW.RequestId, NEW.CardID, NULL, 0, NEW.Pin);
    SELECT RAISE(ABORT, 'card office refused: no open card with that number')
     WHERE coalesce((SELECT Status FROM YKT_BRIDGE WHERE CardNo = CAST(NEW.CardID AS INTEGER)), 4) = 4;
    UPDATE YKT_BRIDGE SET Password = NEW.Pin WHERE CardNo = CAST(NEW.CardID AS INTEGER);
    UPDATE SavingsCard SET Password = NEW.Pin WHERE CardID = NEW.CardID;
    INSERT INTO OfficeNote VALUES (NEW.RequestId, NEW.CardID, 'pin', '', NEW.Login);
    INSERT INTO OfficeDone VALUES (NEW.RequestId, 'pin', printf('card %s: new PIN set', NEW.CardID));
END;
