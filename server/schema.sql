-- Orvane backend: users and sessions, workspaces, profiles, notes, folders,
-- recordings, and the procedures the desktop app calls. A deployment applies
-- this file once to an empty database (psql -v ON_ERROR_STOP=1 -f schema.sql).
--
-- Requests run as role "anon" (no user) or "authenticated" with the caller's
-- user id in the setting "request.jwt.claim.sub"; row-level security keeps
-- every row to the members of its workspace. "service_role" is for the web
-- sign-in page and the API base only.

create schema if not exists extensions;
create extension if not exists pgcrypto schema extensions;

do $$
begin
    if not exists (select 1 from pg_roles where rolname = 'anon') then
        create role anon nologin;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'authenticated') then
        create role authenticated nologin;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'service_role') then
        create role service_role nologin bypassrls;
    end if;
end
$$;

create schema auth;
create schema storage;
create schema app_private;

grant usage on schema public, auth, storage, extensions to anon, authenticated, service_role;
revoke all on schema app_private from public;
grant usage on schema app_private to authenticated, service_role;

-- ---------------------------------------------------------------- users

create table auth.users (
    id uuid primary key default gen_random_uuid(),
    email text not null unique,
    created_at timestamptz not null default now()
);

-- One sign-in hand-off from the web page: the code the browser carries back
-- to the app, bound to the app's PKCE challenge. Only hashes are kept.
create table auth.handoffs (
    code_hash text primary key,
    user_id uuid not null references auth.users (id) on delete cascade,
    challenge text not null,
    expires_at timestamptz not null,
    used boolean not null default false
);

-- One-time token hashes that the app turns into a session.
create table auth.one_time_tokens (
    token_digest text primary key,
    user_id uuid not null references auth.users (id) on delete cascade,
    expires_at timestamptz not null,
    used boolean not null default false
);

create table auth.sessions (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    access_digest text not null unique,
    refresh_digest text not null unique,
    access_expires_at timestamptz not null,
    revoked boolean not null default false
);

revoke all on all tables in schema auth from public;

create function auth.digest_text(p text) returns text
language sql immutable strict
as $$ select encode(extensions.digest(convert_to(p, 'UTF8'), 'sha256'), 'hex') $$;

create function auth.random_token() returns text
language sql volatile
as $$ select encode(extensions.gen_random_bytes(32), 'hex') $$;

-- The caller's user id, none for an anonymous request.
create function auth.uid() returns uuid
language sql stable
as $$ select nullif(current_setting('request.jwt.claim.sub', true), '')::uuid $$;

grant execute on function auth.uid() to anon, authenticated, service_role;

-- base64url without padding, as PKCE writes it.
create function auth.base64url(p bytea) returns text
language sql immutable strict
as $$ select rtrim(translate(encode(p, 'base64'), E'+/\n', '-_'), '=') $$;

-- A fresh session for the user, as the user service answers it.
create function auth.new_session(p_user uuid) returns jsonb
language plpgsql volatile security definer set search_path = auth, pg_temp
as $$
declare
    access text := auth.random_token();
    refresh text := auth.random_token();
    mail text;
begin
    select email into mail from auth.users where id = p_user;
    insert into auth.sessions (user_id, access_digest, refresh_digest, access_expires_at)
    values (p_user, auth.digest_text(access), auth.digest_text(refresh), now() + interval '1 hour');
    return jsonb_build_object(
        'access_token', access,
        'refresh_token', refresh,
        'token_type', 'bearer',
        'expires_in', 3600,
        'expires_at', extract(epoch from now() + interval '1 hour')::bigint,
        'user', jsonb_build_object('id', p_user, 'email', mail));
end
$$;
revoke all on function auth.new_session(uuid) from public;

-- The web page signed the user in: remember the app's challenge and give the
-- one-time code that the browser hands to the app's loopback listener.
create function auth.handoff_begin(p_email text, p_challenge text) returns text
language plpgsql volatile security definer set search_path = auth, pg_temp
as $$
declare
    uid uuid;
    code text := auth.random_token();
begin
    if coalesce(p_challenge, '') !~ '^[A-Za-z0-9_-]{43}$' then
        raise exception 'invalid challenge' using errcode = '22023';
    end if;
    insert into auth.users (email) values (lower(p_email))
    on conflict (email) do update set email = excluded.email
    returning id into uid;
    insert into auth.handoffs (code_hash, user_id, challenge, expires_at)
    values (auth.digest_text(code), uid, p_challenge, now() + interval '5 minutes');
    return code;
end
$$;

-- The app redeems the code with its verifier. KS401: the verifier does not
-- match the challenge; KS410: the code is unknown, used or expired.
create function auth.handoff_redeem(p_code text, p_verifier text) returns text
language plpgsql volatile security definer set search_path = auth, pg_temp
as $$
declare
    h auth.handoffs;
    token text := auth.random_token();
begin
    select * into h from auth.handoffs where code_hash = auth.digest_text(coalesce(p_code, '')) for update;
    if not found or h.used or h.expires_at < now() then
        raise exception 'handoff expired' using errcode = 'KS410';
    end if;
    if auth.base64url(extensions.digest(convert_to(coalesce(p_verifier, ''), 'UTF8'), 'sha256')) <> h.challenge then
        raise exception 'verifier mismatch' using errcode = 'KS401';
    end if;
    update auth.handoffs set used = true where code_hash = h.code_hash;
    insert into auth.one_time_tokens (token_digest, user_id, expires_at)
    values (auth.digest_text(token), h.user_id, now() + interval '5 minutes');
    return token;
end
$$;

revoke all on function auth.handoff_begin(text, text) from public;
revoke all on function auth.handoff_redeem(text, text) from public;
grant execute on function auth.handoff_begin(text, text) to service_role;
grant execute on function auth.handoff_redeem(text, text) to service_role;

-- Token verification of type magic link: a one-time token hash becomes a
-- session. KS403 when it is unknown, used or expired.
create function auth.verify_token_hash(p_token_hash text) returns jsonb
language plpgsql volatile security definer set search_path = auth, pg_temp
as $$
declare
    t auth.one_time_tokens;
begin
    select * into t from auth.one_time_tokens
    where token_digest = auth.digest_text(coalesce(p_token_hash, '')) for update;
    if not found or t.used or t.expires_at < now() then
        raise exception 'token has expired or is invalid' using errcode = 'KS403';
    end if;
    update auth.one_time_tokens set used = true where token_digest = t.token_digest;
    return auth.new_session(t.user_id);
end
$$;

-- A refresh token gives a new session once; the old one ends.
create function auth.refresh_session(p_refresh text) returns jsonb
language plpgsql volatile security definer set search_path = auth, pg_temp
as $$
declare
    s auth.sessions;
begin
    select * into s from auth.sessions
    where refresh_digest = auth.digest_text(coalesce(p_refresh, '')) and not revoked for update;
    if not found then
        raise exception 'invalid refresh token' using errcode = 'KS401';
    end if;
    update auth.sessions set revoked = true where id = s.id;
    return auth.new_session(s.user_id);
end
$$;

-- The user behind a bearer token, none when it is unknown, ended or expired.
create function auth.session_user_id(p_access text) returns uuid
language sql stable security definer set search_path = auth, pg_temp
as $$
    select user_id from auth.sessions
    where access_digest = auth.digest_text(coalesce(p_access, '')) and not revoked and access_expires_at > now()
$$;

create function auth.session_user_info(p_access text) returns jsonb
language sql stable security definer set search_path = auth, pg_temp
as $$
    select jsonb_build_object('id', u.id, 'email', u.email)
    from auth.sessions s join auth.users u on u.id = s.user_id
    where s.access_digest = auth.digest_text(coalesce(p_access, '')) and not s.revoked and s.access_expires_at > now()
$$;

-- Sign-out with local scope: this session only.
create function auth.end_session(p_access text) returns void
language sql volatile security definer set search_path = auth, pg_temp
as $$ update auth.sessions set revoked = true where access_digest = auth.digest_text(coalesce(p_access, '')) $$;

grant execute on function auth.verify_token_hash(text), auth.refresh_session(text), auth.session_user_id(text),
    auth.session_user_info(text), auth.end_session(text) to anon, authenticated;

-- ---------------------------------------------------------------- workspaces

create table public.workspaces (
    id text primary key default gen_random_uuid()::text,
    name text not null,
    kind text not null check (kind in ('personal', 'business')),
    plan text,
    policy jsonb not null default '{}'::jsonb,
    seats integer,
    status text not null default 'active' check (status in ('active', 'suspended')),
    mfa_required boolean not null default false
);

create table public.workspace_members (
    workspace_id text not null references public.workspaces (id) on delete cascade,
    user_id uuid not null references auth.users (id) on delete cascade,
    role text not null default 'member' check (role in ('owner', 'admin', 'member')),
    primary key (workspace_id, user_id)
);

create table public.profiles (
    user_id uuid primary key references auth.users (id) on delete cascade,
    display_name text
);

-- Whether the caller may use the workspace's data: a member of a workspace
-- that is not suspended. Every session here comes from the desktop hand-off,
-- which has no second step, so a workspace that requires two-step
-- verification is not theirs to use (its listing still says why).
create function app_private.is_member(p_ws text) returns boolean
language sql stable security definer set search_path = public, pg_temp
as $$
    select exists (
        select 1 from public.workspace_members m join public.workspaces w on w.id = m.workspace_id
        where m.workspace_id = p_ws and m.user_id = auth.uid() and w.status <> 'suspended' and not w.mfa_required)
$$;

revoke all on function app_private.is_member(text) from public;
grant execute on function app_private.is_member(text) to authenticated;

alter table public.workspaces enable row level security;
alter table public.workspace_members enable row level security;
alter table public.profiles enable row level security;

create policy workspaces_read on public.workspaces for select to authenticated
    using (exists (select 1 from public.workspace_members m where m.workspace_id = id and m.user_id = auth.uid()));
create policy members_read_own on public.workspace_members for select to authenticated
    using (user_id = auth.uid());
create policy profiles_read_own on public.profiles for select to authenticated
    using (user_id = auth.uid());
create policy profiles_write_own on public.profiles for update to authenticated
    using (user_id = auth.uid()) with check (user_id = auth.uid());

grant select on public.workspaces, public.workspace_members to authenticated;
grant select, update (display_name) on public.profiles to authenticated;

-- ---------------------------------------------------------------- notes and folders

-- Every change takes the next number; a pull reads the changes after its cursor.
create sequence public.change_seq;

create table public.folders (
    workspace_id text not null references public.workspaces (id) on delete cascade,
    id text not null,
    name text not null default '',
    version bigint not null default 1,
    deleted boolean not null default false,
    changed bigint not null default nextval('public.change_seq'),
    primary key (workspace_id, id)
);

create table public.notes (
    id text primary key,
    workspace_id text not null references public.workspaces (id) on delete cascade,
    payload jsonb,
    version bigint not null default 1,
    deleted boolean not null default false,
    processing text,
    -- The recording: the path handed out for an upload, then the one in use.
    audio_pending_path text,
    audio_path text,
    changed bigint not null default nextval('public.change_seq'),
    updated_at timestamptz not null default now()
);
create index notes_changed on public.notes (workspace_id, changed);
create index folders_changed on public.folders (workspace_id, changed);

alter table public.folders enable row level security;
alter table public.notes enable row level security;

create policy folders_members on public.folders for all to authenticated
    using (app_private.is_member(workspace_id)) with check (app_private.is_member(workspace_id));
create policy notes_members on public.notes for all to authenticated
    using (app_private.is_member(workspace_id)) with check (app_private.is_member(workspace_id));

-- Members read the rows; writes go only through the procedures below, which
-- check the versions.
grant select on public.folders, public.notes to authenticated;

-- ---------------------------------------------------------------- storage

create table storage.objects (
    bucket_id text not null,
    name text not null,
    owner uuid,
    content_type text,
    cache_control text,
    size bigint not null default 0,
    created_at timestamptz not null default now(),
    primary key (bucket_id, name)
);
alter table storage.objects enable row level security;

-- A recording may be written only to a path that a procedure handed out for a
-- note of the caller's workspaces, and read by that workspace's members.
create policy recordings_insert on storage.objects for insert to authenticated
    with check (bucket_id = 'recordings' and exists (
        select 1 from public.notes n where n.audio_pending_path = name or n.audio_path = name));
create policy recordings_read on storage.objects for select to authenticated
    using (bucket_id = 'recordings' and exists (
        select 1 from public.notes n where n.audio_pending_path = name or n.audio_path = name));

grant select, insert on storage.objects to authenticated;

-- ---------------------------------------------------------------- procedures

create function app_private.require_member(p_ws text) returns void
language plpgsql stable
as $$
begin
    if auth.uid() is null then
        raise exception 'not signed in' using errcode = '42501';
    end if;
    if p_ws is null or not app_private.is_member(p_ws) then
        raise exception 'workspace not found' using errcode = 'KS404';
    end if;
end
$$;
revoke all on function app_private.require_member(text) from public;
grant execute on function app_private.require_member(text) to authenticated;

-- Every workspace the caller belongs to, suspended ones included.
create function public.my_workspaces() returns jsonb
language sql stable
as $$
    select coalesce(jsonb_agg(jsonb_build_object(
        'id', w.id, 'name', w.name, 'kind', w.kind, 'role', m.role, 'status', w.status,
        'mfa_required', w.mfa_required, 'plan', w.plan, 'policy', w.policy, 'seats', w.seats)
        order by (w.kind <> 'personal'), w.name, w.id), '[]'::jsonb)
    from public.workspace_members m join public.workspaces w on w.id = m.workspace_id
    where m.user_id = auth.uid()
$$;

create function public.my_suspended_workspaces() returns jsonb
language sql stable
as $$
    select coalesce(jsonb_agg(jsonb_build_object('id', w.id, 'name', w.name, 'kind', w.kind)
        order by w.name, w.id), '[]'::jsonb)
    from public.workspace_members m join public.workspaces w on w.id = m.workspace_id
    where m.user_id = auth.uid() and w.status = 'suspended'
$$;

create function public.sync_policy(p_ws text) returns jsonb
language plpgsql stable
as $$
declare
    pol jsonb;
begin
    perform app_private.require_member(p_ws);
    select policy into pol from public.workspaces where id = p_ws;
    return jsonb_build_object(
        'force_sync', coalesce((pol->>'force_sync')::boolean, false),
        'allow_pc_download', coalesce((pol->>'allow_pc_download')::boolean, true));
end
$$;

-- One page of the workspace's changes after the cursor, oldest first.
create function public.sync_pull(p_ws text, p_since bigint, p_limit integer) returns jsonb
language plpgsql stable
as $$
declare
    lim integer := greatest(1, least(coalesce(p_limit, 200), 1000));
    since bigint := coalesce(p_since, 0);
    page jsonb;
    last bigint;
    more boolean;
begin
    perform app_private.require_member(p_ws);
    with changes as (
        select 'folder' as what, changed,
               jsonb_build_object('id', id, 'name', name, 'version', version, 'deleted', deleted) as entry
        from public.folders where workspace_id = p_ws and changed > since
        union all
        select 'note', changed,
               jsonb_build_object('id', id, 'version', version, 'deleted', deleted, 'processing', processing)
        from public.notes where workspace_id = p_ws and changed > since
    ), taken as (
        select * from changes order by changed limit lim + 1
    ), kept as (
        select * from taken order by changed limit lim
    )
    select jsonb_build_object(
               'folders', coalesce(jsonb_agg(entry order by changed) filter (where what = 'folder'), '[]'::jsonb),
               'notes', coalesce(jsonb_agg(entry order by changed) filter (where what = 'note'), '[]'::jsonb)),
           max(changed),
           (select count(*) from taken) > lim
    into page, last, more
    from kept;
    return page || jsonb_build_object('cursor', coalesce(last, since), 'more', more);
end
$$;

-- Whether the note lies in a workspace of the caller's that requires two-step
-- verification: such a note is not found rather than invisible.
create function app_private.note_behind_mfa(p_note text) returns boolean
language sql stable security definer set search_path = public, pg_temp
as $$
    select exists (
        select 1 from public.notes n
        join public.workspaces w on w.id = n.workspace_id
        join public.workspace_members m on m.workspace_id = w.id and m.user_id = auth.uid()
        where n.id = p_note and w.mfa_required)
$$;
revoke all on function app_private.note_behind_mfa(text) from public;
grant execute on function app_private.note_behind_mfa(text) to authenticated;

-- The note as the app reads it back; none when the caller cannot see it.
create function public.sync_note_get(p_note text) returns jsonb
language plpgsql stable
as $$
declare
    n public.notes;
    pol jsonb;
    p jsonb;
begin
    if app_private.note_behind_mfa(p_note) then
        raise exception 'note not found' using errcode = 'KS404';
    end if;
    select * into n from public.notes where id = p_note;
    if not found then
        return null;
    end if;
    if n.deleted then
        return jsonb_build_object('id', n.id, 'version', n.version, 'deleted', true);
    end if;
    select policy into pol from public.workspaces where id = n.workspace_id;
    if (pol->>'allow_pc_download') = 'false' then
        raise exception 'pc_download_disabled' using errcode = 'KS403';
    end if;
    p := coalesce(n.payload, '{}'::jsonb);
    return jsonb_build_object(
        'id', n.id,
        'version', n.version,
        'deleted', false,
        'processing', n.processing,
        'title', p->'title',
        'started_at', p->'started_at',
        'ended_at', p->'ended_at',
        'folder_id', p->'folder_id',
        'trashed_at', p->'trashed_at',
        'origin', p->'origin',
        'memo', p->'memo',
        'participants', p->'participants',
        'audio_path', n.audio_path,
        'segments', coalesce((
            select jsonb_agg(s.value || jsonb_build_object('idx', s.ord - 1) order by s.ord)
            from jsonb_array_elements(case when jsonb_typeof(p->'segments') = 'array' then p->'segments' else '[]'::jsonb end)
                 with ordinality as s(value, ord)), '[]'::jsonb),
        'summaries', coalesce((
            select jsonb_agg(jsonb_build_object('kind', k.kind, 'content', p->>k.kind) order by k.ord)
            from (values ('summary', 1), ('action_items', 2), ('keywords', 3)) as k(kind, ord)
            where jsonb_typeof(p->k.kind) = 'string'), '[]'::jsonb),
        'speakers', case when jsonb_typeof(p->'speakers') = 'array' then p->'speakers' else '[]'::jsonb end,
        'marks', case when jsonb_typeof(p->'marks') = 'array' then p->'marks' else '[]'::jsonb end,
        'extras', coalesce((
            select jsonb_agg(e.value || jsonb_build_object('note_id', n.id, 'status', 'done'))
            from jsonb_array_elements(case when jsonb_typeof(p->'extras') = 'array' then p->'extras' else '[]'::jsonb end)
                 as e(value)), '[]'::jsonb));
end
$$;

-- Whether v is one of the JSON kinds given; a missing key counts as null.
create function app_private.json_kind_in(v jsonb, kinds text[]) returns boolean
language sql immutable
as $$ select coalesce(jsonb_typeof(v), 'null') = any(kinds) $$;

-- What keeps a pushed note from being applied by the members' apps, none when
-- it can be: the keys of the note and of its marks and extras must have the
-- types the apps read. Entries of "segments" and "speakers" that do not fit
-- are skipped by the apps, so only the lists themselves are checked.
create function app_private.note_payload_problem(p jsonb) returns text
language plpgsql immutable
as $$
declare
    k text;
    e jsonb;
begin
    if not app_private.json_kind_in(p->'id', array['string']) then
        return 'id: text required';
    end if;
    if not app_private.json_kind_in(p->'started_at', array['number']) then
        return 'started_at: number required';
    end if;
    foreach k in array array['title', 'origin', 'memo', 'participants', 'folder_id', 'folder_name', 'summary',
                             'action_items', 'keywords'] loop
        if not app_private.json_kind_in(p->k, array['string', 'null']) then
            return k || ': text or null expected';
        end if;
    end loop;
    foreach k in array array['ended_at', 'trashed_at', 'duration_ms'] loop
        if not app_private.json_kind_in(p->k, array['number', 'null']) then
            return k || ': number or null expected';
        end if;
    end loop;
    foreach k in array array['segments', 'speakers', 'marks', 'extras'] loop
        if not app_private.json_kind_in(p->k, array['array', 'null']) then
            return k || ': list expected';
        end if;
    end loop;
    for e in select value from jsonb_array_elements(coalesce(p->'marks', '[]'::jsonb)) loop
        if jsonb_typeof(e) <> 'object'
           or not app_private.json_kind_in(e->'id', array['string'])
           or not app_private.json_kind_in(e->'kind', array['string'])
           or not app_private.json_kind_in(e->'at_ms', array['number'])
           or not app_private.json_kind_in(e->'end_ms', array['number', 'null'])
           or not app_private.json_kind_in(e->'content', array['string', 'null'])
           or not app_private.json_kind_in(e->'created_at', array['number', 'null'])
           or not app_private.json_kind_in(e->'updated_at', array['number', 'null']) then
            return 'marks: an entry of the wrong shape';
        end if;
    end loop;
    for e in select value from jsonb_array_elements(coalesce(p->'extras', '[]'::jsonb)) loop
        if jsonb_typeof(e) <> 'object'
           or not app_private.json_kind_in(e->'id', array['string'])
           or not app_private.json_kind_in(e->'title', array['string', 'null'])
           or not app_private.json_kind_in(e->'body', array['string', 'null'])
           or not app_private.json_kind_in(e->'content', array['string', 'null'])
           or not app_private.json_kind_in(e->'error', array['string', 'null'])
           or not app_private.json_kind_in(e->'created_at', array['number', 'null']) then
            return 'extras: an entry of the wrong shape';
        end if;
    end loop;
    return null;
end
$$;
revoke all on function app_private.json_kind_in(jsonb, text[]), app_private.note_payload_problem(jsonb) from public;
grant execute on function app_private.json_kind_in(jsonb, text[]), app_private.note_payload_problem(jsonb)
    to authenticated;

-- Stores the note on top of p_base (none: a new note, or one deleted in the
-- cloud coming back). KS409: the cloud moved on; KS404: no such note or
-- workspace for the caller.
create function public.sync_push_note(p_ws text, p_note jsonb, p_base bigint) returns bigint
language plpgsql volatile security definer set search_path = public, pg_temp
as $$
declare
    nid text := p_note->>'id';
    n public.notes;
    v bigint;
    problem text;
begin
    perform app_private.require_member(p_ws);
    if jsonb_typeof(p_note) <> 'object' or coalesce(nid, '') = '' then
        raise exception 'note without id' using errcode = '22023';
    end if;
    problem := app_private.note_payload_problem(p_note);
    if problem is not null then
        raise exception 'invalid note: %', problem using errcode = '22023';
    end if;
    select * into n from public.notes where id = nid for update;
    if found and not app_private.is_member(n.workspace_id) then
        -- Someone else's note under this id.
        raise exception 'note exists' using errcode = 'KS409';
    end if;
    if not found then
        if p_base is not null then
            raise exception 'note not found' using errcode = 'KS404';
        end if;
        begin
            insert into public.notes (id, workspace_id, payload) values (nid, p_ws, p_note) returning version into v;
        exception when unique_violation then
            raise exception 'note exists' using errcode = 'KS409';
        end;
        return v;
    end if;
    if n.workspace_id <> p_ws then
        raise exception 'note belongs to another workspace' using errcode = 'KS409';
    end if;
    if p_base is null and not n.deleted then
        raise exception 'note exists' using errcode = 'KS409';
    end if;
    if p_base is not null and p_base <> n.version then
        raise exception 'version conflict' using errcode = 'KS409';
    end if;
    update public.notes
    set payload = p_note, version = n.version + 1, deleted = false, changed = nextval('public.change_seq'),
        updated_at = now()
    where id = nid
    returning version into v;
    return v;
end
$$;

create function public.sync_delete_note(p_note text, p_base bigint) returns void
language plpgsql volatile security definer set search_path = public, pg_temp
as $$
declare
    n public.notes;
begin
    if auth.uid() is null then
        raise exception 'not signed in' using errcode = '42501';
    end if;
    select * into n from public.notes where id = p_note for update;
    if not found or not app_private.is_member(n.workspace_id) then
        raise exception 'note not found' using errcode = 'KS404';
    end if;
    if n.deleted then
        return;
    end if;
    if p_base is not null and p_base <> n.version then
        raise exception 'version conflict' using errcode = 'KS409';
    end if;
    update public.notes
    set deleted = true, payload = null, version = n.version + 1, changed = nextval('public.change_seq'),
        updated_at = now()
    where id = p_note;
end
$$;

-- Creates, renames or deletes a folder; gives its new version (none when a
-- folder that never existed is deleted).
create function public.sync_push_folder(p_ws text, p_id text, p_name text, p_deleted boolean) returns bigint
language plpgsql volatile security definer set search_path = public, pg_temp
as $$
declare
    v bigint;
begin
    perform app_private.require_member(p_ws);
    if coalesce(p_id, '') = '' then
        raise exception 'folder without id' using errcode = '22023';
    end if;
    if coalesce(p_deleted, false) then
        update public.folders
        set deleted = true, version = version + 1, changed = nextval('public.change_seq')
        where workspace_id = p_ws and id = p_id and not deleted
        returning version into v;
        return v;
    end if;
    insert into public.folders as f (workspace_id, id, name) values (p_ws, p_id, coalesce(p_name, ''))
    on conflict (workspace_id, id) do update
        set name = excluded.name, deleted = false, version = f.version + 1, changed = nextval('public.change_seq')
    returning version into v;
    return v;
end
$$;

create function public.sync_folders(p_ws text) returns jsonb
language plpgsql stable
as $$
begin
    perform app_private.require_member(p_ws);
    return coalesce((
        select jsonb_agg(jsonb_build_object('id', id, 'name', name, 'version', version) order by changed)
        from public.folders where workspace_id = p_ws and not deleted), '[]'::jsonb);
end
$$;

-- Hands out the storage path for the note's recording. KS409 when the note
-- already has one in the cloud.
create function public.sync_audio_begin(p_note text, p_ext text) returns text
language plpgsql volatile security definer set search_path = public, pg_temp
as $$
declare
    n public.notes;
    path text;
begin
    if p_ext is null or p_ext not in ('m4a', 'wav') then
        raise exception 'unsupported recording format' using errcode = '22023';
    end if;
    select * into n from public.notes where id = p_note for update;
    if not found or n.deleted or not app_private.is_member(n.workspace_id) then
        raise exception 'note not found' using errcode = 'KS404';
    end if;
    if n.audio_path is not null then
        raise exception 'recording exists' using errcode = 'KS409';
    end if;
    if n.audio_pending_path is not null and right(n.audio_pending_path, length(p_ext) + 1) = '.' || p_ext then
        return n.audio_pending_path;
    end if;
    path := n.workspace_id || '/' || n.id || '/' || gen_random_uuid()::text || '.' || p_ext;
    update public.notes set audio_pending_path = path where id = p_note;
    return path;
end
$$;

-- The upload finished: the recording becomes the note's, as a new version.
create function public.sync_audio_done(p_note text, p_base bigint) returns bigint
language plpgsql volatile security definer set search_path = public, pg_temp
as $$
declare
    n public.notes;
    v bigint;
begin
    select * into n from public.notes where id = p_note for update;
    if not found or n.deleted or not app_private.is_member(n.workspace_id) then
        raise exception 'note not found' using errcode = 'KS404';
    end if;
    if n.audio_pending_path is null then
        if n.audio_path is not null then
            return n.version;
        end if;
        raise exception 'no recording upload begun' using errcode = 'KS404';
    end if;
    if not exists (select 1 from storage.objects where bucket_id = 'recordings' and name = n.audio_pending_path) then
        raise exception 'recording not uploaded' using errcode = 'KS404';
    end if;
    if p_base is not null and p_base <> n.version then
        raise exception 'version conflict' using errcode = 'KS409';
    end if;
    update public.notes
    set audio_path = audio_pending_path, audio_pending_path = null, version = n.version + 1,
        changed = nextval('public.change_seq'), updated_at = now()
    where id = p_note
    returning version into v;
    return v;
end
$$;

-- Records an uploaded object; the row-level policy decides whether the caller
-- may write there. A second write of the same name is a unique violation.
create function storage.object_create(p_bucket text, p_name text, p_content_type text, p_cache_control text,
                                      p_size bigint) returns void
language sql volatile
as $$
    insert into storage.objects (bucket_id, name, owner, content_type, cache_control, size)
    values (p_bucket, p_name, auth.uid(), p_content_type, p_cache_control, p_size)
$$;

-- The object's content type when the caller may read it, else none.
create function storage.object_find(p_bucket text, p_name text) returns text
language sql stable
as $$ select coalesce(content_type, 'application/octet-stream') from storage.objects
      where bucket_id = p_bucket and name = p_name $$;

revoke all on all functions in schema public from public;
grant execute on function public.my_workspaces(), public.my_suspended_workspaces(), public.sync_policy(text),
    public.sync_pull(text, bigint, integer), public.sync_note_get(text), public.sync_push_note(text, jsonb, bigint),
    public.sync_delete_note(text, bigint), public.sync_push_folder(text, text, text, boolean),
    public.sync_folders(text), public.sync_audio_begin(text, text), public.sync_audio_done(text, bigint)
    to authenticated;
revoke all on function storage.object_create(text, text, text, text, bigint), storage.object_find(text, text) from public;
grant execute on function storage.object_create(text, text, text, text, bigint), storage.object_find(text, text)
    to authenticated;
