"""A cluster site: PostgreSQL under Patroni with etcd on several machines."""
