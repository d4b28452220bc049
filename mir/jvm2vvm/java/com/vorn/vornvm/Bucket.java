package com.vorn.vornvm;

/**
 * One message of a VM queue: a header text (at most 1023 characters, may be
 * null) and a body of bytes. {@link Queue#vvmGetBucket} fills both fields,
 * {@link Queue#vvmPutBucket} sends them.
 */
public class Bucket {
    public byte[] bucket;
    public String header;

    public Bucket() {}

    public Bucket(byte[] bucket, String header) {
        this.bucket = bucket;
        this.header = header;
    }
}
