-- The outcome record of writing calls, PostgreSQL edition: the platform's
-- own objects, in a schema of their own. Run as the owner role after
-- schema.sql; it can run again over an earlier edition (an upgrade), which
-- it replaces and whose records it keeps.
--
-- The platform gives each posting or
-- cancellation call a request identifier, in a comment that closes the
-- call's text: "CALL ... /*telmar-request:<32 hex digits>*/". The first
-- change the call makes to yktpaydetail records the identifier as 'done',
-- in the call's own transaction: it commits exactly when the money moves.
-- When a station loses its connection during a call, it asks
-- outcome_of(request): 'done' means the call committed; otherwise the
-- request is fenced as 'void' first, so a call still running on the server
-- can no longer commit, and the answer is final. The tables of the module
-- stay in public; these are the platform's own.
CREATE SCHEMA IF NOT EXISTS telmar_outcome;

CREATE TABLE IF NOT EXISTS telmar_outcome.request (
    RequestId   varchar(64)  NOT NULL PRIMARY KEY,
    Outcome     varchar(4)   NOT NULL CHECK (Outcome IN ('done', 'void')),
    DecidedAt   timestamp(0) NOT NULL DEFAULT localtimestamp(0)
);

CREATE OR REPLACE FUNCTION telmar_outcome.record_request() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    -- The closing comment is read by position: a regular expression that
    -- captures costs the server more than the rest of the call's record.
    tag text := right(rtrim(current_query(), E' \t\r\n;'), 51);
    this_call text := substr(tag, 18, 32);
BEGIN
    IF left(tag, 17) <> '/*telmar-request:' OR right(tag, 2) <> '*/'
       OR length(this_call) <> 32 OR translate(this_call, '0123456789abcdef', '') <> '' THEN
        -- Stations of release 0.2 named the request in a session setting;
        -- they are served until they are replaced.
        this_call := nullif(current_setting('telmar.request_id', true), '');
        IF this_call IS NULL THEN
            RETURN NULL;
        END IF;
    END IF;
    INSERT INTO telmar_outcome.request AS known (RequestId, Outcome) VALUES (this_call, 'done')
        ON CONFLICT (RequestId) DO UPDATE SET Outcome = 'done' WHERE known.Outcome = 'done';
    IF NOT FOUND THEN
        RAISE EXCEPTION 'one-card request % was abandoned by its station', this_call;
    END IF;
    PERFORM set_config('telmar.recorded', this_call, true);
    RETURN NULL;
END
$$;

-- Once a call is recorded, its later changes do not run the function: the
-- mark is the transaction's, undone with whatever is rolled back.
DROP TRIGGER IF EXISTS yktpaydetail_request ON yktpaydetail;
CREATE TRIGGER yktpaydetail_request
    AFTER INSERT OR UPDATE ON yktpaydetail
    FOR EACH STATEMENT
    WHEN (coalesce(current_setting('telmar.recorded', true), '') = '')
    EXECUTE FUNCTION telmar_outcome.record_request();

CREATE OR REPLACE FUNCTION telmar_outcome.outcome_of(asked text) RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    INSERT INTO telmar_outcome.request (RequestId, Outcome) VALUES (asked, 'void')
        ON CONFLICT (RequestId) DO NOTHING;
    RETURN (SELECT known.Outcome FROM telmar_outcome.request known WHERE known.RequestId = asked);
END
$$;
