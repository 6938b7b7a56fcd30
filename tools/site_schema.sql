-- The site's tables as the programs use them: fb_dvs lists the controllers, fb_evn receives
-- the events, fb_key_h tells who held a key from when. For the demo and the Windows leg's
-- databases; run after CREATE DATABASE ... DEFAULT CHARACTER SET WIN1251.
CREATE TABLE fb_dvs (id VARCHAR(12) NOT NULL PRIMARY KEY, ip VARCHAR(8));
CREATE TABLE fb_evn (dt TIMESTAMP, dvs VARCHAR(12), evn INTEGER, evnh INTEGER, uid VARCHAR(12),
                     idh BIGINT, usr BIGINT, ekey BIGINT, ekeyh VARCHAR(16));
CREATE TABLE fb_key_h (id BIGINT, uid VARCHAR(9), att TIMESTAMP, usr VARCHAR(20));
CREATE INDEX fb_evn_dt_dvs ON fb_evn (dt, dvs);
CREATE INDEX fb_key_h_id_att ON fb_key_h (id, att);
CREATE INDEX fb_key_h_uid_att ON fb_key_h (uid, att);
COMMIT;
