-- Who may do what in a TELMAR database, PostgreSQL edition.  Run as the
-- owner role telmar_owner after schema.sql and procedures.sql (the roles
-- themselves are the server's: telmar-site makes them).
--
-- Stations log in as SA or sa, members of telmar_station.  They read the
-- tables the plug-in reads and call the two posting procedures; nothing
-- else.  The procedures run with the owner's rights (SECURITY DEFINER), so
-- a station moves money only through their rules, and with a fixed
-- search_path, so that no object of the caller's can stand in for one of
-- the owner's.  Opening balances (SavingsCardOpening) are the site tool's
-- alone.

REVOKE ALL ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO telmar_station;

REVOKE ALL ON ALL TABLES IN SCHEMA public FROM PUBLIC;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA public FROM PUBLIC;
REVOKE ALL ON ALL PROCEDURES IN SCHEMA public FROM PUBLIC;
ALTER DEFAULT PRIVILEGES REVOKE ALL ON FUNCTIONS FROM PUBLIC;

GRANT SELECT ON LOCAL_AGENT, YKT_BRIDGE, SavingsCard, CardDiscount, yktpaydetail,
                GstProfile, GrpProfile, Tamain, TelmarSchema
   TO telmar_station;

-- A posting's and a cancellation's times are the server's: the time zone
-- is the one this script ran with (the server's own), whatever the calling
-- session set for itself.
ALTER PROCEDURE zorYkt SECURITY DEFINER SET search_path = public, pg_temp SET TimeZone FROM CURRENT;
ALTER PROCEDURE vekYkt SECURITY DEFINER SET search_path = public, pg_temp SET TimeZone FROM CURRENT;
GRANT EXECUTE ON PROCEDURE zorYkt, vekYkt TO telmar_station;

-- The outcome of a call whose answer was lost (schema telmar_outcome): a
-- station may ask, which also fences the call; it cannot write the record.
REVOKE ALL ON SCHEMA telmar_outcome FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA telmar_outcome FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA telmar_outcome FROM PUBLIC;
GRANT USAGE ON SCHEMA telmar_outcome TO telmar_station;
GRANT EXECUTE ON FUNCTION telmar_outcome.outcome_of(text) TO telmar_station;

-- The card office: office logins (members of telmar_office, one per person)
-- run the office procedures, which hold the rules, and read every table for
-- the statements and reports; they change no table themselves. Adjusting a
-- balance is telmar_office_adjust's alone. Stations run none of them.
GRANT USAGE ON SCHEMA public TO telmar_office, telmar_office_adjust;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO telmar_office;
DO $$
DECLARE
    routine regprocedure;
BEGIN
    FOR routine IN SELECT p.oid::regprocedure FROM pg_proc p
                    WHERE p.pronamespace = 'public'::regnamespace AND p.proname LIKE 'office\_%' LOOP
        EXECUTE format('ALTER ROUTINE %s SECURITY DEFINER SET search_path = public, pg_temp', routine);
    END LOOP;
END
$$;
GRANT EXECUTE ON FUNCTION office_open, office_bridge_open, office_load, office_block, office_unblock,
                          office_close, office_replace, office_pin
   TO telmar_office;
GRANT EXECUTE ON FUNCTION office_adjust TO telmar_office_adjust;
